// Writing a whole text to a file descriptor with plain POSIX write(2).
#pragma once

#include <string_view>

namespace kavra::gateway {

// Writes the text, retrying short writes and writes interrupted by a signal. Stops
// silently at the first failure: the callers (standard error, the request log) have
// nowhere to report one.
void write_all(int fd, std::string_view text);

}  // namespace kavra::gateway
