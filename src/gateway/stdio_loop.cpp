// The stdio event loop: lines in, messages handled, answers out (docs/event-loop.md).
//
// One loop serves both modes. Each message becomes a job, a coroutine that runs until it
// has its answer or suspends at a daemon call; the daemon port (DaemonCalls) runs the
// calls and the loop resumes their jobs as they complete.
// - Serial mode (the default): one message at a time. The next message starts when the
//   last one has its answer, no line is read while a call is outstanding, and a
//   cancellation of a request has no effect.
// - Concurrent mode (KAVRA_MCP_CONCURRENCY=N): every message starts as soon as it is
//   read, up to N daemon calls run at once, input is read on while they run (up to a
//   bound), answers go out as they are ready, a cancelled request is dropped with its
//   exchange, and a request with a progress token hears from us while it waits.
// Answers are gathered into one write while more input is already waiting, and always
// written before the loop waits for anything.
#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "gateway/daemon_calls.hpp"
#include "gateway/stdio_loop.hpp"
#include "gateway/dispatch.hpp"
#include "gateway/stateless_revision.hpp"
#include "gateway/message_record.hpp"
#include "gateway/stdio_streams.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

using Clock = std::chrono::steady_clock;

// Large daemon results kept as text are written from where they are, not copied into
// the output buffer.
constexpr std::size_t BORROW_FROM = 64 * 1024;
// Gathered answers are written once they reach this size.
constexpr std::size_t GATHER_LIMIT = 256 * 1024;
// Concurrent mode stops reading while this many messages wait for a free slot, or
// while the lines read and not yet answered hold this many bytes.
constexpr std::size_t MAX_WAITING_CALLS = 1024;
constexpr std::size_t MAX_HELD_BYTES = MAX_LINE_BYTES;
// Progress of a request waiting for the daemon: first after this long, then this often.
constexpr auto FIRST_PROGRESS = std::chrono::milliseconds(1000);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(2000);
constexpr std::string_view PROGRESS_MESSAGE = "waiting for the Kavra daemon";
constexpr std::string_view CANCELLED_METHOD = "notifications/cancelled";

// Answers waiting to be written, as one buffer and the large texts they borrow; a made
// text (a large resource text) is written out piece by piece as it is made.
class Output {
public:
    void add(Value answer) {
        const std::size_t borrowed_before = borrowed_.size();
        json::write_compact(answer, text_, borrowed_, BORROW_FROM);
        text_.push_back('\n');
        if (borrowed_.size() != borrowed_before) held_.push_back(std::move(answer));
    }
    // Whether enough is gathered to write it now.
    bool full() const { return text_.size() >= GATHER_LIMIT || !held_.empty(); }
    // The failure's description, if any.
    std::optional<std::string> flush() {
        if (text_.empty()) return std::nullopt;
        pieces_.clear();
        std::optional<std::string> failure;
        std::size_t from = 0;
        for (const json::BorrowedText& b : borrowed_) {
            pieces_.emplace_back(text_.data() + from, b.offset - from);
            from = b.offset;
            if (b.made == nullptr) {
                pieces_.push_back(b.text);
                continue;
            }
            // A made text goes out piece by piece as it is made, after what precedes it.
            if (!failure) failure = write_to_stdout(pieces_);
            pieces_.clear();
            if (!failure) {
                b.made->make([&](std::string_view piece) {
                    pieces_.assign(1, piece);
                    failure = write_to_stdout(pieces_);
                    return !failure;
                });
            }
            pieces_.clear();
        }
        pieces_.emplace_back(text_.data() + from, text_.size() - from);
        if (!failure) failure = write_to_stdout(pieces_);
        text_.clear();
        borrowed_.clear();
        held_.clear();
        if (text_.capacity() > 4 * GATHER_LIMIT) std::string().swap(text_);  // do not keep a huge buffer
        return failure;
    }

private:
    std::string text_;
    std::vector<json::BorrowedText> borrowed_;
    std::vector<Value> held_;  // answers whose texts are borrowed, until written
    std::vector<std::string_view> pieces_;
};

// The members of one batch line; its answer goes out when the last member has one.
struct Batch {
    std::vector<std::optional<Value>> answers;  // in member order; empty: none
    std::size_t open = 0;                       // members without their answer yet
    std::size_t line_bytes = 0;
};

// One message being handled.
struct Job : CallOwner {
    Job(const Value& message, std::optional<std::size_t> line_bytes, const Context& context)
        : record(message, line_bytes, context) {
        facts = record.facts();
    }
    MessageRecord record;
    std::optional<Task<std::optional<Value>>> task;
    std::string id_text;  // the compact text of a request's id; empty for notifications
    std::optional<Value> progress_token;
    Batch* batch = nullptr;
    std::size_t member = 0;
    std::size_t line_bytes = 0;  // of a message on a line of its own
    Clock::time_point next_progress;
    std::uint64_t progress = 0;
};

// A message read and not yet started (serial mode starts one at a time).
struct Pending {
    Value message;
    std::optional<std::size_t> line_bytes;
    Batch* batch = nullptr;
    std::size_t member = 0;
};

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

// The answer's message for a line over the bound, whose bytes were not kept.
std::string line_too_long(std::size_t bytes) {
    return "parse error: line of " + std::to_string(bytes) + " bytes is over the limit of " +
           std::to_string(MAX_LINE_BYTES) + " bytes";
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

class MessageLoop {
public:
    explicit MessageLoop(const Context& context)
        : context_(context),
          concurrent_(context.settings.concurrency.has_value()),
          calls_(context_, context.settings.concurrency.value_or(1)) {
        context_.daemon = &calls_;
        context_.open_listens = &listens_;
    }

    std::expected<void, std::string> run() {
        for (;;) {
            if (auto failure = take_lines()) return write_failed(*failure);
            if (jobs_.empty() && pending_.empty() && input_done()) break;
            if (auto failure = output_.flush()) return write_failed(*failure);  // before any wait
            if (jobs_.empty() && pending_.empty()) {
                // Nothing outstanding: wait for input alone.
                if (auto failure = reader_.read_more()) read_failure_ = std::move(*failure);
                continue;
            }
            auto readable = calls_.wait(wants_input() ? stdin_descriptor() : -1, ms_until_progress());
            if (!readable) return std::unexpected("failed to read MCP stdin: " + readable.error());
            if (auto failure = resume_completed()) return write_failed(*failure);
            send_due_progress();
            if (*readable) {
                if (auto failure = reader_.read_more()) read_failure_ = std::move(*failure);
            }
        }
        // Listens still open end with the input.
        for (const Value& id : listens_) output_.add(closing_listen_response(id));
        listens_.clear();
        if (auto failure = output_.flush()) return write_failed(*failure);
        if (read_failure_) return std::unexpected("failed to read MCP stdin: " + *read_failure_);
        return {};
    }

private:
    static std::unexpected<std::string> write_failed(const std::string& failure) {
        return std::unexpected("failed to write MCP response: " + failure);
    }

    bool input_done() const { return read_failure_.has_value() || reader_.ended(); }

    // Whether the policy lets another line be taken now.
    bool may_take_line() const {
        if (!concurrent_) return jobs_.empty() && pending_.empty();
        return waiting_calls() < MAX_WAITING_CALLS && held_bytes_ < MAX_HELD_BYTES;
    }

    bool wants_input() const { return concurrent_ && !input_done() && may_take_line(); }

    std::size_t waiting_calls() const {
        return static_cast<std::size_t>(std::ranges::count_if(jobs_, [](const Job& j) { return j.call != nullptr; }));
    }

    // Handles the lines already read, as far as the policy allows; a write failure.
    std::optional<std::string> take_lines() {
        for (;;) {
            if (auto failure = start_pending()) return failure;
            if (read_failure_ || !may_take_line()) return std::nullopt;
            auto line = reader_.buffered_line();
            if (!line) return std::nullopt;
            if (!*line) {
                read_failure_ = std::move(line->error());
                return std::nullopt;
            }
            if ((*line)->dropped != 0) {
                output_.add(answer_unreadable_line(line_too_long((*line)->dropped), (*line)->dropped, context_));
            } else if (kavra::text::trim_unicode_whitespace((*line)->text).empty()) {
                continue;
            } else {
                take_line((*line)->text);
            }
            if (output_.full()) {
                if (auto failure = output_.flush()) return failure;
            }
        }
    }

    void take_line(std::string_view line) {
        auto parsed = json::parse(line);
        if (!parsed) {
            output_.add(answer_unreadable_line("parse error: " + parsed.error(), line.size(), context_));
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

    // Starts the messages read, as many as the policy allows; a write failure.
    std::optional<std::string> start_pending() {
        while (!pending_.empty() && (concurrent_ || jobs_.empty())) {
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            if (auto failure = start(std::move(next))) return failure;
        }
        return std::nullopt;
    }

    std::optional<std::string> start(Pending pending) {
        if (auto request = cancelled_request(pending.message)) cancel(*request);
        Job& job = jobs_.emplace_back(pending.message, pending.line_bytes, context_);
        job.batch = pending.batch;
        job.member = pending.member;
        job.line_bytes = pending.line_bytes.value_or(0);
        if (concurrent_) {
            job.id_text = id_text_of(pending.message);
            job.progress_token = progress_token_of(pending.message);
        }
        job.task.emplace(respond(std::move(pending.message), context_));
        return run(job, [&] { job.task->start(); });
    }

    // Runs the job's coroutine for a while; when it has its answer, the answer goes out.
    template <class Step>
    std::optional<std::string> run(Job& job, Step step) {
        calls_.serve(&job);
        step();
        calls_.serve(nullptr);
        if (!job.task->done()) {
            if (job.progress == 0) job.next_progress = Clock::now() + FIRST_PROGRESS;
            return std::nullopt;
        }
        std::optional<Value> answer = job.task->take();
        job.record.finish(answer, context_);
        finish(job, std::move(answer));
        if (output_.full()) return output_.flush();
        return std::nullopt;
    }

    // The job is done (answered, or cancelled without an answer): its answer goes out,
    // alone or with its batch.
    void finish(Job& job, std::optional<Value> answer) {
        Batch* batch = job.batch;
        const std::size_t member = job.member;
        held_bytes_ -= job.line_bytes;
        calls_.forget(&job);
        jobs_.remove_if([&](const Job& j) { return &j == &job; });
        if (batch == nullptr) {
            if (answer) output_.add(std::move(*answer));
        } else {
            batch->answers[member] = std::move(answer);
            if (--batch->open == 0) emit_batch(*batch);
        }
    }

    void emit_batch(Batch& batch) {
        json::Array answers;
        for (std::optional<Value>& answer : batch.answers) {
            if (answer) answers.push_back(std::move(*answer));
        }
        held_bytes_ -= batch.line_bytes;
        if (!answers.empty()) output_.add(Value(std::move(answers)));
        batches_.remove_if([&](const Batch& b) { return &b == &batch; });
    }

    // A cancellation: an open listen with that id ends (in either mode); in concurrent
    // mode a request with that id that has no answer yet is dropped with its call.
    void cancel(const std::string& id_text) {
        std::erase_if(listens_, [&](const Value& id) { return json::to_compact(id) == id_text; });
        if (!concurrent_) return;
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            Job& job = *it++;
            if (job.id_text.empty() || job.id_text != id_text) continue;
            if (job.call != nullptr) calls_.abort(*job.call);
            job.record.finish_cancelled(context_);
            // Nothing is written for it; a batch leaves it out.
            finish(job, std::nullopt);
        }
    }

    std::optional<std::string> resume_completed() {
        for (PendingCall* call : calls_.take_completed()) {
            auto job = std::ranges::find_if(jobs_, [&](const Job& j) { return &j == call->owner; });
            if (job == jobs_.end()) continue;
            if (auto failure = run(*job, [&] { call->waiter.resume(); })) return failure;
        }
        return std::nullopt;
    }

    // Milliseconds until the next progress notification is due; -1: none is.
    int ms_until_progress() const {
        std::optional<Clock::time_point> next;
        for (const Job& job : jobs_) {
            if (job.progress_token && job.call != nullptr && (!next || job.next_progress < *next))
                next = job.next_progress;
        }
        if (!next) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
    }

    void send_due_progress() {
        const Clock::time_point now = Clock::now();
        for (Job& job : jobs_) {
            if (!job.progress_token || job.call == nullptr || now < job.next_progress) continue;
            output_.add(progress_notification(*job.progress_token, ++job.progress));
            job.next_progress = now + PROGRESS_EVERY;
        }
    }

    Context context_;
    const bool concurrent_;
    DaemonCalls calls_;
    LineReader reader_;
    Output output_;
    std::list<Job> jobs_;
    std::list<Batch> batches_;
    std::deque<Pending> pending_;
    std::vector<Value> listens_;
    std::optional<std::string> read_failure_;
    std::size_t held_bytes_ = 0;
};

}  // namespace

std::expected<void, std::string> run_stdio_loop(const Context& context) {
    widen_stdout_pipe();
    MessageLoop loop(context);
    return loop.run();
}

}  // namespace kavra::gateway
