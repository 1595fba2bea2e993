// Waiting for several descriptors at once: the daemon's sockets, and standard input
// beside them.
//
// A Windows port replaces readiness-posix.cpp with WSAPoll, which waits for sockets
// alone: standard input is then read on a thread of its own (see stdio.hpp).
#pragma once

#include <expected>
#include <span>
#include <string>

namespace kavra::platform {

// One descriptor to wait for, and what the wait found.
struct Readiness {
    int fd;
    bool read = false;   // wait until it is readable (or has ended)
    bool write = false;  // wait until it is writable (a connection made)
    bool readable = false;
    bool writable = false;
    bool failed = false;  // an error on it, or no such descriptor
};

// Waits until one of `watched` is ready or `timeout_ms` has passed (-1: no limit), and
// fills in what each one is ready for. How many are ready (0 as well when a signal cut
// the wait short), or the failure's description.
std::expected<int, std::string> wait_ready(std::span<Readiness> watched, int timeout_ms);

}  // namespace kavra::platform
