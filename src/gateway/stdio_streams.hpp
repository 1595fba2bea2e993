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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::gateway {

// Descriptors 0, 1 and 2 that the process was started without are opened on /dev/null,
// read-only, before anything else opens a file or socket that would take their number:
// a closed standard input then reads as its end, and writes to a closed standard output
// or error fail (EBADF) instead of landing in a log file or a socket.
void make_standard_descriptors_safe();

// The longest line kept: as much as no request comes near. The bytes of a longer line
// are discarded as they arrive.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;

// One line of standard input.
struct InputLine {
    std::string_view text;    // without its line ending; empty for a dropped line
    std::size_t dropped = 0;  // a line over MAX_LINE_BYTES: its size before the line feed
};

// Standard input split into lines: "\n" ends a line, one "\r" before it is dropped,
// and a last line without "\n" still counts. A line over MAX_LINE_BYTES is dropped.
class LineReader {
public:
    // The next line already read (valid until the next call), nothing when no whole
    // line is buffered (read_more, or the input has ended), or the failure of a line
    // that is not UTF-8.
    std::optional<std::expected<InputLine, std::string>> buffered_line();
    // Reads what standard input has, waiting for it if there is nothing yet. The
    // failure's description, if any.
    std::optional<std::string> read_more();
    // Whether the input has ended and every line has been handed out.
    bool ended() const { return eof_ && start_ == filled_ && !dropping_; }

private:
    // A buffer of `size` bytes with the first filled_ bytes kept.
    void resize(std::size_t size);

    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0;
    std::size_t start_ = 0;   // first byte of the current line
    std::size_t scan_ = 0;    // bytes before this hold no line feed
    std::size_t filled_ = 0;  // bytes read so far
    std::optional<std::size_t> dropping_;  // within a line over the bound: its bytes so far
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
