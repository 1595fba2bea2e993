/*
 * Turns the watched list into a pollfd array, polls once and copies the results back by index.
 */
#include "platform/readiness.hpp"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "platform/write-posix.hpp"

namespace kavra::platform {

std::expected<int, std::string> wait_ready(std::span<Readiness> watched, int timeout_ms) {
    std::vector<pollfd> fds;
    fds.reserve(watched.size());
    for (const Readiness& w : watched)
        fds.push_back(pollfd{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0});
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
    // Returns before the copying loop, so the result flags keep whatever they held before the
    // call.
    if (ready < 0 && errno == EINTR) return 0;
    if (ready < 0) return std::unexpected(os_error_text(errno));
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const short got = fds[i].revents;
        // A hang-up counts as readable so that the caller reads and meets the end of input; poll
        // reports it unasked.
        watched[i].readable = (got & (POLLIN | POLLHUP)) != 0;
        watched[i].writable = (got & POLLOUT) != 0;
        watched[i].failed = (got & (POLLERR | POLLNVAL)) != 0;
    }
    return ready;
}

}  // namespace kavra::platform
