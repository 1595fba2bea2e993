// The event loop's daemon calls: up to a set number run side by side on libcurl's multi
// interface, each on its own connection; further calls wait in arrival order for a
// free slot. A call's id is drawn when it leaves the queue, so the daemon sees ids in
// the order the calls start. The calls wait for the sockets libcurl names themselves and
// tell libcurl which are ready (its socket interface), so that libcurl does not look at
// them again before it reads or writes.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "daemon/client.hpp"
#include "gateway/daemon_port.hpp"

namespace kavra::gateway {

// Milliseconds from now until `t`, rounded up (a wait that long never wakes too early),
// 0 when it has passed: the time limit of a wait.
int ms_until(std::chrono::steady_clock::time_point t);

// The sockets and the timer that libcurl asked the calls to watch.
struct CurlWatch;

class DaemonCalls {
public:
    DaemonCalls(const Context& context, unsigned max_outstanding);
    ~DaemonCalls();
    DaemonCalls(const DaemonCalls&) = delete;
    DaemonCalls& operator=(const DaemonCalls&) = delete;

    // Takes the call on for its owner, through `port` (whose withdraw comes back here);
    // as DaemonPort::start.
    bool start(PendingCall& call, CallOwner& owner, DaemonPort& port);
    // As DaemonPort::withdraw; an exchange ended so is in the log as cancelled.
    void withdraw(PendingCall& call) noexcept;

    // Whether an exchange is under way, for wait() to watch.
    bool running() const { return !active_.empty(); }
    // Calls taken on and not yet handed back: queued, under way, or completed.
    std::size_t outstanding() const { return queued_.size() + active_.size() + completed_.size(); }

    // Waits until an exchange needs attention, `watched_fd` (when not -1) is readable,
    // or `timeout_ms` (-1: no limit) has passed; then moves the exchanges on. Whether
    // `watched_fd` is readable, or a failure of the wait. Only while running().
    std::expected<bool, std::string> wait(int watched_fd, int timeout_ms);
    // The next call that has its outcome, in the order they completed, handed back: its
    // waiter is to be resumed. Null when there is none.
    PendingCall* next_completed();

private:
    struct Active {
        PendingCall* call;
        std::unique_ptr<daemon::DaemonCall> exchange;
        CURL* handle;
        std::chrono::steady_clock::time_point start;
    };

    // Sends the call off; false when it completed at once.
    bool launch(PendingCall& call);
    // Sets the outcome and writes the log line.
    void complete(PendingCall& call, daemon::DaemonCall& exchange, std::chrono::steady_clock::time_point start);
    void fill_free_slots();
    // Tells libcurl that the socket is ready for `events` (or that its timer ran out,
    // for CURL_SOCKET_TIMEOUT), then takes what completed.
    void act(curl_socket_t fd, int events);
    void take_done();
    // Runs libcurl's timer when it is due, and tries the connections just begun.
    void run_due();

    const Context& context_;
    // The context's endpoint, parsed once for all the calls.
    const daemon::Endpoint endpoint_;
    const unsigned max_outstanding_;
    const daemon::CurlApi* api_ = nullptr;
    CURLM* multi_ = nullptr;
    std::unique_ptr<CurlWatch> watch_;
    std::vector<Active> active_;
    std::deque<PendingCall*> queued_;
    std::deque<PendingCall*> completed_;
};

}  // namespace kavra::gateway
