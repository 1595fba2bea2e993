// The floor for start-up and message round trips: the least a line-based stdio server
// can do. Reads standard input line by line and writes each line back with its line
// feed in one write, as soon as it is read, until end of input.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool write_all(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main() {
    std::string buf(64 * 1024, '\0');
    std::size_t start = 0, filled = 0;
    for (;;) {
        if (const void* nl = std::memchr(buf.data() + start, '\n', filled - start)) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
            if (!write_all(buf.data() + start, end - start)) return 1;
            start = end;
            continue;
        }
        if (start > 0) {
            std::memmove(buf.data(), buf.data() + start, filled - start);
            filled -= start;
            start = 0;
        }
        if (filled == buf.size()) buf.resize(buf.size() * 2);
        const ssize_t n = ::read(STDIN_FILENO, buf.data() + filled, buf.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) return filled > 0 && !write_all(buf.data(), filled) ? 1 : 0;
        filled += static_cast<std::size_t>(n);
    }
}
