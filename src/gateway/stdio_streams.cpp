#include "gateway/stdio_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gateway/write_all.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

}  // namespace

std::optional<std::expected<std::string_view, std::string>> LineReader::buffered_line() {
    std::size_t end = 0;
    std::size_t next = 0;
    if (const char* nl = static_cast<const char*>(std::memchr(buf_.data() + scan_, '\n', filled_ - scan_))) {
        end = static_cast<std::size_t>(nl - buf_.data());
        next = end + 1;
    } else {
        scan_ = filled_;
        if (!eof_ || start_ == filled_) return std::nullopt;
        end = next = filled_;  // the last line, without a line feed
    }
    std::string_view line(buf_.data() + start_, end - start_);
    start_ = scan_ = next;
    if (text::find_utf8_error(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::optional<std::string> LineReader::read_more() {
    if (start_ > 0) {  // drop the lines already handed out
        std::memmove(buf_.data(), buf_.data() + start_, filled_ - start_);
        filled_ -= start_;
        scan_ -= start_;
        start_ = 0;
    }
    if (buf_.size() - filled_ < READ_CHUNK) buf_.resize(std::max(buf_.size() * 2, filled_ + READ_CHUNK));
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf_.data() + filled_, buf_.size() - filled_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error_text(errno);
        if (n == 0) eof_ = true;
        filled_ += static_cast<std::size_t>(n);
        return std::nullopt;
    }
}

std::expected<bool, std::string> wait_for_stdin(int timeout_ms) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&fd, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error_text(errno));
        // An error or hang-up is for read() to report.
        return n > 0;
    }
}

int stdin_descriptor() { return STDIN_FILENO; }

void widen_stdout_pipe() {
#ifdef F_SETPIPE_SZ
    // Fails harmlessly when standard output is no pipe or the user's pipes are at their limit.
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, STDOUT_PIPE_BYTES);
#endif
}

std::optional<std::string> write_to_stdout(std::vector<std::string_view>& pieces) {
    return write_pieces(STDOUT_FILENO, pieces);
}

}  // namespace kavra::gateway
