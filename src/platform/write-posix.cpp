/*
 * Gathers pieces into writev batches and loops until all are written or a call fails. write_all
 * sends a single text through the same loop and drops the error.
 */
#include "platform/write-posix.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kavra::platform {

namespace {

constexpr std::size_t MAX_PIECES_PER_WRITE = 64;

}  // namespace

std::optional<std::string> write_pieces(int fd, std::vector<std::string_view>& pieces) {
    std::size_t next = 0;
    while (next < pieces.size()) {
        iovec iov[MAX_PIECES_PER_WRITE];
        int count = 0;
        for (std::size_t k = next; k < pieces.size() && count < static_cast<int>(MAX_PIECES_PER_WRITE); ++k) {
            iov[count].iov_base = const_cast<char*>(pieces[k].data());
            iov[count].iov_len = pieces[k].size();
            ++count;
        }
        const ssize_t n = ::writev(fd, iov, count);
        // Nothing was written and next has not moved, so the same batch is built again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error_text(errno);
        // No progress was made, and retrying could loop forever.
        if (n == 0) return std::string("failed to write whole buffer");
        // Passes the pieces written whole, then trims the one cut short: with pieces of 5 and 10
        // bytes and 8 written, the second loses its first 3.
        auto written = static_cast<std::size_t>(n);
        while (next < pieces.size() && written >= pieces[next].size()) written -= pieces[next++].size();
        if (next < pieces.size()) pieces[next].remove_prefix(written);
    }
    return std::nullopt;
}

void write_all(int fd, std::string_view text) {
    std::vector<std::string_view> pieces{text};
    (void)write_pieces(fd, pieces);
}

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kavra::platform
