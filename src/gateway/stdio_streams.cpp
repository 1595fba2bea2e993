#include "gateway/stdio_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "gateway/write_all.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
// The usual size of the read buffer.
constexpr std::size_t KEPT_BUFFER = 4 * READ_CHUNK;

}  // namespace

void make_standard_descriptors_safe() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open, so this one gets the number; where /dev/null
        // cannot be opened there is nothing better to put there.
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            (void)::dup2(opened, fd);
            (void)::close(opened);
        }
    }
}

std::optional<std::expected<InputLine, std::string>> LineReader::buffered_line() {
    std::size_t end = 0;
    std::size_t next = 0;
    if (const char* nl = static_cast<const char*>(std::memchr(buf_.get() + scan_, '\n', filled_ - scan_))) {
        end = static_cast<std::size_t>(nl - buf_.get());
        next = end + 1;
    } else if (!dropping_ && filled_ - start_ > MAX_LINE_BYTES) {
        // Over the bound: what is read of it is discarded, and so is the rest as it comes.
        dropping_ = filled_ - start_;
        filled_ = scan_ = start_;
        if (!eof_) return std::nullopt;
        end = next = filled_;
    } else {
        scan_ = filled_;
        if (!eof_ || (start_ == filled_ && !dropping_)) return std::nullopt;
        end = next = filled_;  // the last line, without a line feed
    }
    std::string_view line(buf_.get() + start_, end - start_);
    start_ = scan_ = next;
    if (line.size() > MAX_LINE_BYTES) dropping_ = 0;  // over the bound, though read at once
    if (dropping_) return InputLine{.text = {}, .dropped = *std::exchange(dropping_, std::nullopt) + line.size()};
    if (text::find_utf8_error(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return InputLine{.text = line};
}

void LineReader::resize(std::size_t size) {
    // Not zeroed: only what is read into it is ever touched.
    auto fresh = std::make_unique_for_overwrite<char[]>(size);
    if (filled_ > 0) std::memcpy(fresh.get(), buf_.get(), filled_);
    buf_ = std::move(fresh);
    size_ = size;
}

std::optional<std::string> LineReader::read_more() {
    if (dropping_) {  // the bytes of a line over the bound are counted, not kept
        *dropping_ += filled_ - start_;
        filled_ = scan_ = start_;
    }
    if (start_ > 0) {  // drop the lines already handed out
        std::memmove(buf_.get(), buf_.get() + start_, filled_ - start_);
        filled_ -= start_;
        scan_ -= start_;
        start_ = 0;
    }
    // A buffer grown for a long line goes back to its usual size once the line is out.
    if (size_ > KEPT_BUFFER && filled_ + READ_CHUNK <= KEPT_BUFFER) resize(KEPT_BUFFER);
    if (size_ - filled_ < READ_CHUNK) {
        // Doubled, up to a line at the bound and a chunk (a longer one is dropped) in
        // one step from half of it.
        const std::size_t bound = std::max(filled_, MAX_LINE_BYTES) + READ_CHUNK;
        resize(size_ * 2 >= MAX_LINE_BYTES ? bound : std::min(std::max(size_ * 2, filled_ + READ_CHUNK), bound));
    }
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf_.get() + filled_, size_ - filled_);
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
