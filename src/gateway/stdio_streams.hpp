// The POSIX calls of the stdio transport: standard input read as lines, a wait for it
// to become readable, and gathered writes to standard output.
//
// This is the platform seam of the event loop. A Windows port replaces this file: a
// console or anonymous pipe cannot be polled there, so it would read standard input on
// a thread of its own and signal the loop (curl_multi_wakeup) when a chunk arrives,
// and write with WriteFile instead of writev.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::gateway {

// Standard input split into lines: "\n" ends a line, one "\r" before it is dropped,
// and a last line without "\n" still counts. Lines may be of any length.
class LineReader {
public:
    // The next line already read (valid until the next call), nothing when no whole
    // line is buffered (read_more, or the input has ended), or the failure of a line
    // that is not UTF-8.
    std::optional<std::expected<std::string_view, std::string>> buffered_line();
    // Reads what standard input has, waiting for it if there is nothing yet. The
    // failure's description, if any.
    std::optional<std::string> read_more();
    // Whether the input has ended and every line has been handed out.
    bool ended() const { return eof_ && start_ == filled_; }

private:
    std::string buf_;
    std::size_t start_ = 0;   // first byte of the current line
    std::size_t scan_ = 0;    // bytes before this hold no line feed
    std::size_t filled_ = 0;  // bytes read so far
    bool eof_ = false;
};

// Waits until standard input is readable (or has ended) or `timeout_ms` has passed
// (-1: no limit). Whether it is readable, or the failure's description.
std::expected<bool, std::string> wait_for_stdin(int timeout_ms);

// The file descriptor of standard input, for a wait that watches more than it.
int stdin_descriptor();

// Where standard output is a pipe and the system lets its capacity be set (Linux), sets
// it to STDOUT_PIPE_BYTES: a large response then reaches the client in a few reads of
// 1 MiB instead of one wake-up of each side per 64 KiB, the default. Nothing changes
// where it cannot.
inline constexpr int STDOUT_PIPE_BYTES = 1 << 20;  // Linux's limit for unprivileged processes
void widen_stdout_pipe();

// Writes the pieces to standard output (write_pieces). The failure's description, if
// any.
std::optional<std::string> write_to_stdout(std::vector<std::string_view>& pieces);

}  // namespace kavra::gateway
