/*
 * Runs daemon calls side by side by driving libcurl's multi socket interface. libcurl names its
 * sockets and timer through two callbacks, CurlWatch keeps them, and wait() polls them and reports
 * back through act(). A call enters by start() into active_ or queued_, moves to completed_ when
 * its exchange ends, and leaves by next_completed(), unless withdraw() takes it out earlier. On
 * the handler's side, call_daemon() awaits a PendingCall through the context's port, or makes the
 * call on the spot when there is no port.
 */
#include "gateway/daemon_calls.hpp"

#include <algorithm>
#include <climits>
#include <optional>

#include "gateway/context.hpp"
#include "gateway/message_record.hpp"
#include "platform/readiness.hpp"

namespace kavra::gateway {

using Clock = std::chrono::steady_clock;

// libcurl holds this object's address as callback data, so it must stay in place while the multi
// handle lives. The callbacks change it during calls into libcurl, so iterators into its vectors
// must not be kept across act().
struct CurlWatch {
    struct Socket {
        curl_socket_t fd;
        int what;  // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
    };
    std::vector<Socket> sockets;
    // Sockets first watched for writing: connections under way, not yet tried.
    std::vector<curl_socket_t> connecting;
    // When libcurl wants CURL_SOCKET_TIMEOUT; none: it has no timer.
    std::optional<Clock::time_point> timer;
};

namespace {

// A known socket only has its interest updated. A new one that is to be written to also goes into
// `connecting`; CURL_POLL_INOUT includes the CURL_POLL_OUT bit, so it counts as well.
extern "C" int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& watch = *static_cast<CurlWatch*>(user);
    auto known = std::ranges::find(watch.sockets, fd, &CurlWatch::Socket::fd);
    if (what == CURL_POLL_REMOVE) {
        if (known != watch.sockets.end()) watch.sockets.erase(known);
        // Without this, run_due() could act on a descriptor that libcurl has already given up.
        std::erase(watch.connecting, fd);
    } else if (known != watch.sockets.end()) {
        known->what = what;
    } else {
        watch.sockets.push_back({fd, what});
        if ((what & CURL_POLL_OUT) != 0) watch.connecting.push_back(fd);
    }
    return 0;
}

extern "C" int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& watch = *static_cast<CurlWatch*>(user);
    // A negative timeout deletes the timer. Zero means due now, and is stored as such for
    // run_due() to act on, because libcurl must not be called back into from its own callback.
    if (timeout_ms < 0) watch.timer.reset();
    else watch.timer = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
}

}  // namespace

int ms_until(Clock::time_point t) {
    // With 1.2 ms left this gives 2. The lower bound matters as much as the rounding: wait() reads
    // a negative limit as no limit at all.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

PendingCall::~PendingCall() {
    // `port` is null for a call that was never taken on, completed at once or was handed back, so
    // only an outstanding call is withdrawn.
    if (port != nullptr) port->withdraw(*this);
}

// A limit of 0 would leave each call in the queue for good, so at least one slot is kept.
DaemonCalls::DaemonCalls(const Context& context, unsigned max_outstanding)
    : context_(context), endpoint_(context.endpoint), max_outstanding_(std::max(1u, max_outstanding)), watch_(std::make_unique<CurlWatch>()) {}

DaemonCalls::~DaemonCalls() {
    // Easy handles must leave the multi handle before they are cleaned up. active_ has entries
    // only after launch() has set api_ and multi_, so neither is null here.
    for (Active& a : active_) api_->multi_remove_handle(multi_, a.handle);
    active_.clear();  // ends the exchanges before the multi handle goes
    if (multi_ != nullptr) api_->multi_cleanup(multi_);
}

bool DaemonCalls::start(PendingCall& call, CallOwner& owner, DaemonPort& port) {
    // Both links are made before launch(), since a call that completes at once goes through
    // complete(), which reads the owner's facts and clears its `call`.
    call.owner = &owner;
    owner.call = &call;
    if (active_.size() >= max_outstanding_) {
        queued_.push_back(&call);
    } else if (!launch(call)) {
        return false;  // completed at once: the port never has it
    }
    call.port = &port;
    return true;
}

// Moves the params out of the call, so a call can be launched only once. A null handle from
// next_exchange() means there is nothing to transfer, and the call is completed here without
// taking a slot.
bool DaemonCalls::launch(PendingCall& call) {
    const Clock::time_point start = Clock::now();
    auto exchange = std::make_unique<daemon::DaemonCall>(endpoint_, call.method, std::move(call.params),
                                                         daemon::DaemonCallOptions{context_.settings.daemon_timeout});
    CURL* handle = exchange->next_exchange();
    if (handle != nullptr && multi_ == nullptr) {
        api_ = exchange->api();
        multi_ = api_->multi_init();
        // The callbacks have to be set before the first handle is added, or its sockets and timer
        // would go unnoticed. If one cannot be set, multi_ goes back to null and the next launch
        // tries afresh.
        if (multi_ != nullptr && (api_->multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &on_socket) != CURLM_OK ||
                                  api_->multi_setopt(multi_, CURLMOPT_SOCKETDATA, watch_.get()) != CURLM_OK ||
                                  api_->multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &on_timer) != CURLM_OK ||
                                  api_->multi_setopt(multi_, CURLMOPT_TIMERDATA, watch_.get()) != CURLM_OK)) {
            api_->multi_cleanup(multi_);
            multi_ = nullptr;
        }
    }
    if (handle != nullptr && (multi_ == nullptr || api_->multi_add_handle(multi_, handle) != CURLM_OK)) {
        // The exchange cannot be run: as if it had failed at once.
        exchange->exchange_done(CURLE_FAILED_INIT);
        handle = exchange->next_exchange();
    }
    if (handle == nullptr) {
        complete(call, *exchange, start);
        return false;
    }
    active_.push_back(Active{&call, std::move(exchange), handle, start});
    return true;
}

// Leaves call.port alone: a call waiting in completed_ can still be withdrawn, until
// next_completed() clears it.
void DaemonCalls::complete(PendingCall& call, daemon::DaemonCall& exchange, Clock::time_point start) {
    call.outcome = exchange.take_outcome();
    log_daemon_call(context_, call.owner->facts, call.method, exchange.stats(), *call.outcome, start);
    call.owner->call = nullptr;
}

// A call is in one of the three containers at a time. A queued call was never launched, so it
// leaves no log line, and a completed one already has its own.
void DaemonCalls::withdraw(PendingCall& call) noexcept {
    if (auto queued = std::ranges::find(queued_, &call); queued != queued_.end()) {
        queued_.erase(queued);
    } else if (auto done = std::ranges::find(completed_, &call); done != completed_.end()) {
        completed_.erase(done);
    } else if (auto active = std::ranges::find(active_, &call, &Active::call); active != active_.end()) {
        api_->multi_remove_handle(multi_, active->handle);
        // Ends the exchange (its connection closes) and counts what it moved.
        active->exchange->exchange_done(CURLE_ABORTED_BY_CALLBACK);
        log_daemon_call(context_, call.owner->facts, call.method, active->exchange->stats(),
                        DaemonOutcome(std::unexpected(std::string(CANCELLED_OUTCOME))), active->start);
        active_.erase(active);
        // Only this branch frees a slot, so only here can a queued call move up.
        fill_free_slots();
    }
    call.owner->call = nullptr;
    call.port = nullptr;
}

PendingCall* DaemonCalls::next_completed() {
    if (completed_.empty()) return nullptr;
    PendingCall* call = completed_.front();
    completed_.pop_front();
    call->port = nullptr;
    return call;
}

void DaemonCalls::fill_free_slots() {
    // A call that completes at once takes no slot, so the loop goes on to the next. It goes to
    // completed_ because start() has already returned true for it and its waiter is suspended.
    while (active_.size() < max_outstanding_ && !queued_.empty()) {
        PendingCall* next = queued_.front();
        queued_.pop_front();
        if (!launch(*next)) completed_.push_back(next);
    }
}

void DaemonCalls::act(curl_socket_t fd, int events) {
    int running = 0;
    // libcurl may run on_socket and on_timer inside this call, so the watch can differ afterwards.
    api_->multi_socket_action(multi_, fd, events, &running);
    take_done();
}

void DaemonCalls::take_done() {
    int left = 0;
    while (CURLMsg* message = api_->multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The handle and result are copied out first, because the message does not outlive the
        // handle's removal from the multi handle.
        CURL* handle = message->easy_handle;
        const CURLcode result = message->data.result;
        auto active = std::ranges::find(active_, handle, &Active::handle);
        if (active == active_.end()) continue;
        api_->multi_remove_handle(multi_, handle);
        active->exchange->exchange_done(result);
        // A redirect goes on as a new exchange of the same call.
        if (CURL* next = active->exchange->next_exchange()) {
            if (api_->multi_add_handle(multi_, next) == CURLM_OK) {
                // The redirect keeps its slot and its start time, so the logged call spans all its
                // exchanges.
                active->handle = next;
                continue;
            }
            active->exchange->exchange_done(CURLE_FAILED_INIT);
            active->exchange->next_exchange();
        }
        complete(*active->call, *active->exchange, active->start);
        completed_.push_back(active->call);
        // Erased last, since it destroys the exchange that complete() has just read from.
        active_.erase(active);
    }
    // What starts in a freed slot (or a redirect) begins when libcurl's timer runs.
    fill_free_slots();
}

void DaemonCalls::run_due() {
    CurlWatch& watch = *watch_;
    if (watch.timer && *watch.timer <= Clock::now()) {
        // Copied before act(), during which on_timer may replace or clear the timer.
        const Clock::time_point due = *watch.timer;
        act(CURL_SOCKET_TIMEOUT, 0);
        // libcurl says nothing when its next time is the one it gave before, which its
        // own clock has not reached yet: look again shortly rather than at once.
        if (watch.timer == due) watch.timer = Clock::now() + std::chrono::milliseconds(1);
    }
    // A connection to a local daemon is mostly made by the time connect() returns:
    // libcurl checks the socket itself, so it is tried at once instead of after a wait.
    while (!watch.connecting.empty()) {
        const curl_socket_t fd = watch.connecting.back();
        // Taken off before act(), which may itself add to or erase from `connecting`.
        watch.connecting.pop_back();
        act(fd, CURL_CSELECT_OUT);
    }
}

// Due work runs before the poll and again after it. The result speaks only for `watched_fd`;
// completed calls are collected separately through next_completed().
std::expected<bool, std::string> DaemonCalls::wait(int watched_fd, int timeout_ms) {
    run_due();
    if (!completed_.empty()) return false;  // their answers come before any wait
    const CurlWatch& watch = *watch_;
    std::vector<platform::Readiness> watched;
    watched.reserve(watch.sockets.size() + 1);
    for (const CurlWatch::Socket& socket : watch.sockets)
        watched.push_back({.fd = static_cast<int>(socket.fd), .read = (socket.what & CURL_POLL_IN) != 0,
                           .write = (socket.what & CURL_POLL_OUT) != 0});
    // Added last, so that it can be read from the back and removed before the rest are reported to
    // libcurl.
    if (watched_fd != -1) watched.push_back({.fd = watched_fd, .read = true});
    // libcurl shortens the wait to what its exchanges need.
    int limit = timeout_ms;
    // A negative limit must not reach std::min, where it would win over the timer. With the timer
    // 12 ms off, a timeout of -1 gives 12 and a timeout of 5 stays 5.
    if (watch.timer) limit = limit < 0 ? ms_until(*watch.timer) : std::min(limit, ms_until(*watch.timer));
    auto ready = platform::wait_ready(watched, limit);
    if (!ready) return std::unexpected(std::string("waiting for the daemon failed"));
    bool readable = false;
    if (watched_fd != -1) {
        // A failed descriptor counts as readable, so the caller hears of it.
        readable = watched.back().readable || watched.back().failed;
        watched.pop_back();
    }
    // `watched` is a separate list, so act() may change watch.sockets while this loop runs.
    for (const platform::Readiness& socket : watched) {
        const int events = (socket.readable ? CURL_CSELECT_IN : 0) | (socket.writable ? CURL_CSELECT_OUT : 0) |
                           (socket.failed ? CURL_CSELECT_ERR : 0);
        // An earlier action may have closed it.
        if (events != 0 && std::ranges::find(watch.sockets, socket.fd, &CurlWatch::Socket::fd) != watch.sockets.end())
            act(socket.fd, events);
    }
    // The actions above may have set a timer that is already due, as for a call started in a freed
    // slot, so it is run before returning.
    run_due();
    return readable;
}

// ---- Calls made for a handler -------------------------------------------------

DaemonOutcome perform_daemon_call(const Context& context, const MessageFacts* facts, std::string_view method,
                                  json::Value params) {
    const Clock::time_point start = Clock::now();
    daemon::DaemonCallStats stats;
    DaemonOutcome outcome = daemon::call_daemon_rpc(context.endpoint, method, std::move(params),
                                                    {context.settings.daemon_timeout, &stats});
    log_daemon_call(context, facts, method, stats, outcome, start);
    return outcome;
}

namespace {

// Suspends the handler until the port has the call's outcome.
struct AwaitCall {
    DaemonPort& port;
    PendingCall& call;
    bool await_ready() const noexcept { return false; }
    // The waiter is stored before start() so the port has it from the moment it takes the call on.
    // Returning false resumes the coroutine at once, with the outcome already set.
    bool await_suspend(std::coroutine_handle<> waiter) {
        call.waiter = waiter;
        return port.start(call);
    }
    void await_resume() const noexcept {}
};

}  // namespace

// The PendingCall lives in this coroutine's frame, so destroying the suspended coroutine withdraws
// the call. `method` is only a view, and its text must outlive the call.
Task<DaemonOutcome> call_daemon(const Context& context, std::string_view method, json::Value params) {
    if (context.daemon == nullptr) co_return perform_daemon_call(context, nullptr, method, std::move(params));
    PendingCall call(method, std::move(params));
    co_await AwaitCall{*context.daemon, call};
    // Both ways past the await, resumption by the port or no suspension, come after the outcome is
    // set, so it can be dereferenced.
    co_return std::move(*call.outcome);
}

}  // namespace kavra::gateway
