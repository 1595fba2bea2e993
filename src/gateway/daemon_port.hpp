// How a handler's daemon call is carried out: the handler awaits call_daemon, whose
// PendingCall a DaemonPort performs. The event loop's port runs calls side by side and
// resumes the handler when its call completes; without a port the call is made on the
// spot and the handler never suspends (unit tests, fuzzing).
#pragma once

#include <chrono>
#include <coroutine>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/client.hpp"
#include "gateway/task.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

struct Context;
struct MessageFacts;

using DaemonOutcome = std::expected<json::Value, std::string>;

class DaemonPort;
struct PendingCall;

// Whoever a call is made for: the event loop's record of one message. A port keeps the
// owner's `call` up to date while the call is outstanding.
struct CallOwner {
    const MessageFacts* facts = nullptr;  // for the request log
    PendingCall* call = nullptr;          // the call it waits for, if any
};

// One daemon call a handler waits for, and the handle of it: it lives in the frame of
// the awaiting coroutine, and when it goes (the call answered, or the coroutine
// destroyed with its request) the port that has it lets it go.
struct PendingCall {
    PendingCall(std::string_view method, json::Value params) : method(method), params(std::move(params)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall();

    std::string_view method;  // the daemon method
    json::Value params;
    std::coroutine_handle<> waiter;        // resumed once `outcome` is set
    std::optional<DaemonOutcome> outcome;  // set by the port
    CallOwner* owner = nullptr;            // set by the port that knows one
    DaemonPort* port = nullptr;            // the port that has it, until it is handed back
};

class DaemonPort {
public:
    virtual ~DaemonPort() = default;
    // Takes the call on. True: the call is under way and its waiter will be resumed;
    // false: the outcome is already set and nobody will resume anything.
    virtual bool start(PendingCall& call) = 0;
    // The call's handle goes before the port has handed it back: a queued call never
    // reaches the daemon, an exchange under way is ended (its connection closed), a
    // completed call is not handed out. Its waiter is never resumed.
    virtual void withdraw(PendingCall& call) noexcept = 0;
};

// A daemon call made for the message being handled, through the context's port (or on
// the spot): within the time limit, and in the request log.
Task<DaemonOutcome> call_daemon(const Context& context, std::string_view method, json::Value params);

// A call made on the spot with libcurl's easy interface, in the request log with the
// facts of its message (may be null).
DaemonOutcome perform_daemon_call(const Context& context, const MessageFacts* facts, std::string_view method,
                                  json::Value params);

// The request log's line for a finished daemon call, when there is a log.
void log_daemon_call(const Context& context, const MessageFacts* facts, std::string_view method,
                     const daemon::DaemonCallStats& stats, const DaemonOutcome& outcome,
                     std::chrono::steady_clock::time_point start);

}  // namespace kavra::gateway
