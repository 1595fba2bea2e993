// The event loop's daemon port: up to a set number of daemon calls run side by side on
// libcurl's multi interface, each on its own connection; further calls wait in arrival
// order for a free slot. A call's id is drawn when it leaves the queue, so the daemon
// sees ids in the order the calls start.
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
    void drive();

    const Context& context_;
    const unsigned max_outstanding_;
    CallOwner* owner_ = nullptr;
    const daemon::CurlApi* api_ = nullptr;
    CURLM* multi_ = nullptr;
    std::vector<Active> active_;
    std::deque<PendingCall*> queued_;
    std::vector<PendingCall*> completed_;
};

}  // namespace kavra::gateway
