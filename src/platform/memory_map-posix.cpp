/*
 * Maps and unmaps private anonymous memory, with two madvise calls that compile to nothing where
 * their constant is undefined.
 */
#include "platform/memory_map.hpp"

#include <sys/mman.h>

namespace kavra::platform {

void* map_memory(std::size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not a null pointer.
    return p == MAP_FAILED ? nullptr : p;
}

void unmap_memory(void* begin, std::size_t length) { (void)::munmap(begin, length); }

void advise_huge_pages([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t length) {
#ifdef MADV_HUGEPAGE
    (void)::madvise(begin, length, MADV_HUGEPAGE);
#endif
}

// If the kernel refuses, the pages are still filled on first touch.
void populate_pages([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t length) {
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(begin, length, MADV_POPULATE_WRITE);
#endif
}

}  // namespace kavra::platform
