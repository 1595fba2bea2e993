// The event loop's daemon port: up to a set number of daemon calls run side by side on
// libcurl's multi interface, each on its own connection; further calls wait in arrival
// order for a free slot. A call's id is drawn when it leaves the queue, so the daemon
// sees ids in the order the calls start. The port waits for the sockets libcurl names
// itself and tells libcurl which are ready (its socket interface), so that libcurl does
// not look at them again before it reads or writes.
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

// The sockets and the timer that libcurl asked the port to watch.
struct CurlWatch;

class DaemonCalls final : public DaemonPort {
public:
    DaemonCalls(const Context& context, unsigned max_outstanding);
    ~DaemonCalls() override;
    DaemonCalls(const DaemonCalls&) = delete;
    DaemonCalls& operator=(const DaemonCalls&) = delete;

    // Calls started from now on are made for this owner (null: none).
    void serve(CallOwner* owner) { owner_ = owner; }
    bool start(PendingCall& call) override;
    // Drops a call: an exchange under way is ended (its connection closed), a queued
    // call never reaches the daemon. Its waiter is never resumed.
    void abort(PendingCall& call);
    // The owner is gone: its completed calls are not to be handed out.
    void forget(CallOwner* owner) {
        std::erase_if(completed_, [&](PendingCall* call) { return call->owner == owner; });
    }
    bool idle() const { return active_.empty() && queued_.empty(); }

    // Waits until an exchange needs attention, `watched_fd` (when not -1) is readable,
    // or `timeout_ms` (-1: no limit) has passed; then moves the exchanges on. Whether
    // `watched_fd` is readable, or a failure of the wait.
    std::expected<bool, std::string> wait(int watched_fd, int timeout_ms);
    // The calls that have their outcome since the last time, in the order they
    // completed; their waiters are to be resumed.
    std::vector<PendingCall*> take_completed() { return std::exchange(completed_, {}); }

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
    const unsigned max_outstanding_;
    CallOwner* owner_ = nullptr;
    const daemon::CurlApi* api_ = nullptr;
    CURLM* multi_ = nullptr;
    std::unique_ptr<CurlWatch> watch_;
    std::vector<Active> active_;
    std::deque<PendingCall*> queued_;
    std::vector<PendingCall*> completed_;
};

}  // namespace kavra::gateway
