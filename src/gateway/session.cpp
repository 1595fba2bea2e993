// The session of one connection (docs/event-loop.md). Each message becomes a job, a
// coroutine that runs until it has its answer or suspends at a daemon call; DaemonCalls
// runs the calls and the session resumes their jobs as they complete.
// - Serial mode (the default): one message at a time. The next message starts when the
//   last one has its answer, no line is taken while a call is outstanding, and a
//   cancellation of a request has no effect.
// - Concurrent mode (KAVRA_MCP_CONCURRENCY=N): every message starts as soon as it is
//   read, up to N daemon calls run at once, input is taken on while they run (up to a
//   bound), answers go out as they are ready, a cancelled request is dropped with its
//   exchange, and a request with a progress token hears from us while it waits.
#include "gateway/session.hpp"

#include <algorithm>

#include "gateway/dispatch.hpp"
#include "gateway/stateless_revision.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

// Concurrent mode stops taking lines while this many daemon calls are outstanding
// (under way or waiting for a slot), or while the lines taken and not yet answered
// hold this many bytes.
constexpr std::size_t MAX_OUTSTANDING_CALLS = 1024;
constexpr std::size_t MAX_HELD_BYTES = std::size_t{64} << 20;
// Progress of a request waiting for the daemon: first after this long, then this often.
constexpr auto FIRST_PROGRESS = std::chrono::milliseconds(1000);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(2000);
constexpr std::string_view PROGRESS_MESSAGE = "waiting for the Kavra daemon";
constexpr std::string_view CANCELLED_METHOD = "notifications/cancelled";

const Value* member_of(const Value& value, std::string_view name) {
    return value.is_object() ? value.as_object().find(name) : nullptr;
}

// The compact text of the message's id; empty when it has none.
std::string id_text_of(const Value& message) {
    const Value* id = member_of(message, "id");
    return id != nullptr ? json::to_compact(*id) : std::string();
}

// params._meta.progressToken when it is a string or an integer.
std::optional<Value> progress_token_of(const Value& message) {
    const Value* params = member_of(message, "params");
    const Value* meta = params != nullptr ? member_of(*params, "_meta") : nullptr;
    const Value* token = meta != nullptr ? member_of(*meta, "progressToken") : nullptr;
    if (token == nullptr || !(token->is_string() || token->is_integer())) return std::nullopt;
    return *token;
}

// The request a cancellation notification names, as compact text.
std::optional<std::string> cancelled_request(const Value& message) {
    const Value* method = member_of(message, "method");
    if (method == nullptr || !method->is_string() || method->as_string() != CANCELLED_METHOD) return std::nullopt;
    if (member_of(message, "id") != nullptr) return std::nullopt;  // a request of that name is no cancellation
    const Value* params = member_of(message, "params");
    const Value* id = params != nullptr ? member_of(*params, "requestId") : nullptr;
    if (id == nullptr || !(id->is_string() || id->is_number())) return std::nullopt;
    return json::to_compact(*id);
}

Value progress_notification(const Value& token, std::uint64_t progress) {
    json::Object params;
    params.insert("message", PROGRESS_MESSAGE);
    params.insert("progress", progress);
    params.insert("progressToken", token);
    json::Object notification;
    notification.insert("jsonrpc", "2.0");
    notification.insert("method", "notifications/progress");
    notification.insert("params", std::move(params));
    return notification;
}

}  // namespace

void Listens::cancel(std::string_view id_text) {
    std::erase_if(ids_, [&](const Value& id) { return json::to_compact(id) == id_text; });
}

void Listens::close_all(MessageSink& out) {
    for (const Value& id : ids_) out.send(closing_listen_response(id));
    ids_.clear();
}

Session::Job::Job(const Value& message, std::optional<std::size_t> line_bytes, const Context& shared,
                  DaemonCalls& calls)
    : calls(calls), context(shared), record(message, line_bytes, shared) {
    context.daemon = this;
    facts = record.facts();
}

Session::Session(const Context& context, DaemonCalls& calls, MessageSink& out)
    : context_(context), concurrent_(context.settings.concurrency.has_value()), calls_(calls), out_(out) {}

bool Session::may_take_line() const {
    if (!concurrent_) return idle();
    return outstanding_calls() < MAX_OUTSTANDING_CALLS && held_bytes_ < MAX_HELD_BYTES;
}

std::size_t Session::outstanding_calls() const {
    return static_cast<std::size_t>(std::ranges::count_if(jobs_, [](const Job& j) { return j.call != nullptr; }));
}

void Session::take_line(std::string_view line) {
    if (text::trim_unicode_whitespace(line).empty()) return;
    auto parsed = json::parse(line);
    if (!parsed) {
        out_.send(answer_unreadable_line("parse error: " + parsed.error(), line.size(), context_));
        return;
    }
    if (!parsed->is_array()) {
        held_bytes_ += line.size();
        pending_.push_back(Pending{std::move(*parsed), line.size()});
        return;
    }
    // A batch: its members are messages of their own, answered together.
    json::Array& members = parsed->as_array();
    if (members.empty()) return;
    Batch& batch = batches_.emplace_back();
    batch.answers.resize(members.size());
    batch.open = members.size();
    batch.line_bytes = line.size();
    held_bytes_ += line.size();
    for (std::size_t i = 0; i < members.size(); ++i)
        pending_.push_back(Pending{std::move(members[i]), std::nullopt, &batch, i});
}

void Session::take_dropped_line(std::size_t bytes, std::size_t limit) {
    out_.send(answer_unreadable_line("parse error: line of " + std::to_string(bytes) +
                                         " bytes is over the limit of " + std::to_string(limit) + " bytes",
                                     bytes, context_));
}

void Session::start_pending() {
    while (!pending_.empty() && (concurrent_ || jobs_.empty()) && !out_.failed()) {
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        start(std::move(next));
    }
}

void Session::start(Pending pending) {
    if (auto request = cancelled_request(pending.message)) cancel(*request);
    Job& job = jobs_.emplace_back(pending.message, pending.line_bytes, context_, calls_);
    job.batch = pending.batch;
    job.member = pending.member;
    job.line_bytes = pending.line_bytes.value_or(0);
    if (concurrent_) {
        job.id_text = id_text_of(pending.message);
        job.progress_token = progress_token_of(pending.message);
    }
    job.task.emplace(respond(std::move(pending.message), job.context));
    run(job, [&] { job.task->start(); });
}

// Runs the job's coroutine for a while; when it has its answer, the answer goes out.
template <class Step>
void Session::run(Job& job, Step step) {
    step();
    if (!job.task->done()) {
        if (job.progress == 0) job.next_progress = Clock::now() + FIRST_PROGRESS;
        return;
    }
    std::optional<Value> answer = job.task->take();
    job.record.finish(answer, context_);
    if (answer) {
        if (const Value* listen = opened_listen(*answer)) listens_.open(*listen);
    }
    finish(job, std::move(answer));
}

// The job is done (answered, or cancelled without an answer): its answer goes out,
// alone or with its batch.
void Session::finish(Job& job, std::optional<Value> answer) {
    Batch* batch = job.batch;
    const std::size_t member = job.member;
    held_bytes_ -= job.line_bytes;
    jobs_.remove_if([&](const Job& j) { return &j == &job; });
    if (batch == nullptr) {
        if (answer) out_.send(std::move(*answer));
    } else {
        batch->answers[member] = std::move(answer);
        if (--batch->open == 0) emit_batch(*batch);
    }
}

void Session::emit_batch(Batch& batch) {
    json::Array answers;
    for (std::optional<Value>& answer : batch.answers) {
        if (answer) answers.push_back(std::move(*answer));
    }
    held_bytes_ -= batch.line_bytes;
    if (!answers.empty()) out_.send(Value(std::move(answers)));
    batches_.remove_if([&](const Batch& b) { return &b == &batch; });
}

// A cancellation: an open listen with that id ends (in either mode); in concurrent
// mode a request with that id that has no answer yet is dropped with its call.
void Session::cancel(const std::string& id_text) {
    listens_.cancel(id_text);
    if (!concurrent_) return;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        Job& job = *it++;
        if (job.id_text.empty() || job.id_text != id_text) continue;
        job.task.reset();  // its call is withdrawn, and logged, before its message
        job.record.finish_cancelled(context_);
        // Nothing is written for it; a batch leaves it out.
        finish(job, std::nullopt);
    }
}

void Session::resume_completed() {
    // One at a time: what a resumed job does may withdraw another's completed call.
    while (!out_.failed()) {
        PendingCall* call = calls_.next_completed();
        if (call == nullptr) return;
        // A call is withdrawn before its job goes, so its owner is a job of ours.
        Job& job = static_cast<Job&>(*call->owner);
        run(job, [&] { call->waiter.resume(); });
    }
}

int Session::ms_until_progress() const {
    std::optional<Clock::time_point> next;
    for (const Job& job : jobs_) {
        if (job.progress_token && job.call != nullptr && (!next || job.next_progress < *next))
            next = job.next_progress;
    }
    return next ? ms_until(*next) : -1;
}

void Session::send_due_progress() {
    const Clock::time_point now = Clock::now();
    for (Job& job : jobs_) {
        if (!job.progress_token || job.call == nullptr || now < job.next_progress) continue;
        out_.send(progress_notification(*job.progress_token, ++job.progress));
        job.next_progress = now + PROGRESS_EVERY;
    }
}

}  // namespace kavra::gateway
