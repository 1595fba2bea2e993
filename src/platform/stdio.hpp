// The process's standard streams: made safe at start, read, waited for and written.
//
// A Windows port replaces stdio-posix.cpp: a console or anonymous pipe cannot be waited
// for with the daemon's sockets there, so it would read standard input on a thread of
// its own and wake the loop's wait (readiness.hpp) when a chunk arrives, write with
// WriteFile instead of writev, and leave the pipe size alone.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::platform {

// Descriptors 0, 1 and 2 that the process was started without are opened on /dev/null,
// read-only, before anything else opens a file or socket that would take their number:
// a closed standard input then reads as its end, and writes to a closed standard output
// or error fail (EBADF) instead of landing in a log file or a socket.
void make_standard_descriptors_safe();

// Reads what standard input has into `into`, waiting for it if there is nothing yet:
// the number of bytes read (0: the input has ended), or the failure's description.
std::expected<std::size_t, std::string> read_stdin(std::span<char> into);

// Waits until standard input is readable (or has ended) or `timeout_ms` has passed
// (-1: no limit). Whether it is readable, or the failure's description.
std::expected<bool, std::string> wait_for_stdin(int timeout_ms);

// The descriptor of standard input, for a wait that watches more than it.
int stdin_descriptor();

// Where standard output is a pipe and the system lets its capacity be set (Linux), sets
// it to STDOUT_PIPE_BYTES: a large response then reaches the client in a few reads of
// 1 MiB instead of one wake-up of each side per 64 KiB, the default. Nothing changes
// where it cannot.
inline constexpr int STDOUT_PIPE_BYTES = 1 << 20;  // Linux's limit for unprivileged processes
void widen_stdout_pipe();

// Writes the pieces to standard output in order, in as few system calls as the system
// allows, retrying short and interrupted writes. The failure's description, if any; the
// pieces are consumed.
std::optional<std::string> write_stdout(std::vector<std::string_view>& pieces);

// Writes the text to standard error the same way, and stops silently at the first
// failure: there is nowhere to report one.
void write_stderr(std::string_view text);

}  // namespace kavra::platform
