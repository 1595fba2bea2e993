#include "gateway/daemon_calls.hpp"

#include <algorithm>

#include "gateway/context.hpp"
#include "gateway/message_record.hpp"

namespace kavra::gateway {

using Clock = std::chrono::steady_clock;

PendingCall::~PendingCall() {
    if (port != nullptr) port->withdraw(*this);
}

DaemonCalls::DaemonCalls(const Context& context, unsigned max_outstanding)
    : context_(context), max_outstanding_(std::max(1u, max_outstanding)) {}

DaemonCalls::~DaemonCalls() {
    for (Active& a : active_) api_->multi_remove_handle(multi_, a.handle);
    active_.clear();  // ends the exchanges before the multi handle goes
    if (multi_ != nullptr) api_->multi_cleanup(multi_);
}

bool DaemonCalls::start(PendingCall& call, CallOwner& owner, DaemonPort& port) {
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

bool DaemonCalls::launch(PendingCall& call) {
    const Clock::time_point start = Clock::now();
    auto exchange = std::make_unique<daemon::DaemonCall>(context_.endpoint, call.method, std::move(call.params),
                                                         daemon::DaemonCallOptions{context_.settings.daemon_timeout});
    CURL* handle = exchange->next_exchange();
    if (handle != nullptr && multi_ == nullptr) {
        api_ = exchange->api();
        multi_ = api_->multi_init();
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

void DaemonCalls::complete(PendingCall& call, daemon::DaemonCall& exchange, Clock::time_point start) {
    call.outcome = exchange.take_outcome();
    log_daemon_call(context_, call.owner->facts, call.method, exchange.stats(), *call.outcome, start);
    call.owner->call = nullptr;
}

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
    while (active_.size() < max_outstanding_ && !queued_.empty()) {
        PendingCall* next = queued_.front();
        queued_.pop_front();
        if (!launch(*next)) completed_.push_back(next);
    }
}

void DaemonCalls::drive() {
    if (multi_ == nullptr) return;
    // Until a round completes nothing: what completes frees a slot, and what starts in
    // it (or a redirect) needs a round of its own.
    for (bool completed = true; completed;) {
        completed = false;
        int running = 0;
        api_->multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* message = api_->multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* handle = message->easy_handle;
            const CURLcode result = message->data.result;
            auto active = std::ranges::find(active_, handle, &Active::handle);
            if (active == active_.end()) continue;
            completed = true;
            api_->multi_remove_handle(multi_, handle);
            active->exchange->exchange_done(result);
            // A redirect goes on as a new exchange of the same call.
            if (CURL* next = active->exchange->next_exchange()) {
                if (api_->multi_add_handle(multi_, next) == CURLM_OK) {
                    active->handle = next;
                    continue;
                }
                active->exchange->exchange_done(CURLE_FAILED_INIT);
                active->exchange->next_exchange();
            }
            complete(*active->call, *active->exchange, active->start);
            completed_.push_back(active->call);
            active_.erase(active);
        }
        fill_free_slots();
    }
}

std::expected<bool, std::string> DaemonCalls::wait(int watched_fd, int timeout_ms) {
    curl_waitfd watched{watched_fd, CURL_WAIT_POLLIN, 0};
    const unsigned count = watched_fd == -1 ? 0 : 1;
    int ready = 0;
    // libcurl shortens the wait to what its exchanges need.
    const int limit = timeout_ms < 0 ? INT32_MAX : timeout_ms;
    if (api_->multi_poll(multi_, count ? &watched : nullptr, count, limit, &ready) != CURLM_OK)
        return std::unexpected(std::string("waiting for the daemon failed"));
    drive();
    return count != 0 && watched.revents != 0;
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
    bool await_suspend(std::coroutine_handle<> waiter) {
        call.waiter = waiter;
        return port.start(call);
    }
    void await_resume() const noexcept {}
};

}  // namespace

Task<DaemonOutcome> call_daemon(const Context& context, std::string_view method, json::Value params) {
    if (context.daemon == nullptr) co_return perform_daemon_call(context, nullptr, method, std::move(params));
    PendingCall call(method, std::move(params));
    co_await AwaitCall{*context.daemon, call};
    co_return std::move(*call.outcome);
}

}  // namespace kavra::gateway
