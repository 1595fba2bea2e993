#include "platform/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/write-posix.hpp"

namespace kavra::platform {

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

std::expected<std::size_t, std::string> read_stdin(std::span<char> into) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, into.data(), into.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error_text(errno));
        return static_cast<std::size_t>(n);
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

std::optional<std::string> write_stdout(std::vector<std::string_view>& pieces) {
    return write_pieces(STDOUT_FILENO, pieces);
}

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace kavra::platform
