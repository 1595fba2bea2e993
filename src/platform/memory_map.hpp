// Memory taken from the system directly, for texts of megabytes.
//
// A Windows port replaces memory_map-posix.cpp: VirtualAlloc and VirtualFree, large
// pages only with the lock-memory privilege (so no advice), and no populating call.
#pragma once

#include <cstddef>

namespace kavra::platform {

// Zeroed, readable and writable memory of `length` bytes (whole pages); null when the
// system refuses.
void* map_memory(std::size_t length);
// Gives back [begin, begin + length), whole pages of a mapping.
void unmap_memory(void* begin, std::size_t length);
// Asks for huge pages for the range, where the system has them (Linux); a hint that
// changes nothing when refused.
void advise_huge_pages(void* begin, std::size_t length);
// Fills the pages of the range (whole pages) in one call where the system can (Linux
// 5.14 on): one system call instead of a fault per 4 KiB page.
void populate_pages(void* begin, std::size_t length);

}  // namespace kavra::platform
