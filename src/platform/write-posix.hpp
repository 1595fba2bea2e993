// Writing to a file descriptor, for the POSIX files of this module only: the one home of
// the write loop (standard output and error, the log file).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::platform {

// Writes the pieces in order, in as few system calls as the system allows (writev),
// retrying short writes and writes interrupted by a signal. The failure's description,
// if any; the pieces are consumed.
std::optional<std::string> write_pieces(int fd, std::vector<std::string_view>& pieces);

// Writes the text the same way, and stops silently at the first failure.
void write_all(int fd, std::string_view text);

// The operating system's description of an I/O error: "Broken pipe (os error 32)".
std::string os_error_text(int code);

}  // namespace kavra::platform
