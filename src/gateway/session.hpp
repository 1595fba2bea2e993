// The protocol session over a transport (docs/event-loop.md): the messages of each line
// become jobs, and the session keeps what JSON-RPC and MCP add around them: request ids
// and their cancellation, progress while a request waits for the daemon, batches
// answered as one, and the open listens. What it reads and writes goes through the
// transport; what the messages mean is dispatch's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/context.hpp"
#include "gateway/daemon_calls.hpp"
#include "gateway/message_record.hpp"
#include "gateway/message_sink.hpp"
#include "gateway/task.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

// The listens opened by 2026-07-28 clients: kept until they are cancelled or the input
// ends, each then answered.
class Listens {
public:
    void open(json::Value id) { ids_.push_back(std::move(id)); }
    // A cancellation naming this id (as compact text) ends its listen without an answer.
    void cancel(std::string_view id_text);
    // The input has ended: every listen still open is answered.
    void close_all(MessageSink& out);

private:
    std::vector<json::Value> ids_;
};

class Session {
public:
    // Serial when the settings name no concurrency: one message at a time. The calls
    // outlive the session: the calls of its jobs are withdrawn when it goes.
    Session(const Context& context, DaemonCalls& calls, MessageSink& out);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Whether the policy lets another line be taken now.
    bool may_take_line() const;
    // Whether input is to be watched while the session waits for the daemon.
    bool wants_input() const { return concurrent_ && may_take_line(); }
    // A line of the transport: a message, a batch, or text that is none (a blank line
    // is skipped).
    void take_line(std::string_view line);
    // A line the transport did not keep, over its bound of `limit` bytes.
    void take_dropped_line(std::size_t bytes, std::size_t limit);
    // Starts the messages read, as many as the policy allows.
    void start_pending();
    // Whether no message read is without its answer.
    bool idle() const { return jobs_.empty() && pending_.empty(); }

    // Resumes the jobs whose daemon calls have completed.
    void resume_completed();
    // Milliseconds until the next progress notification is due; -1: none is.
    int ms_until_progress() const;
    void send_due_progress();
    // The input has ended and every message is answered: the listens are.
    void end_of_input() { listens_.close_all(out_); }

private:
    using Clock = std::chrono::steady_clock;

    // The members of one batch line; its answer goes out when the last member has one.
    struct Batch {
        std::vector<std::optional<json::Value>> answers;  // in member order; empty: none
        std::size_t open = 0;                             // members without their answer yet
        std::size_t line_bytes = 0;
    };

    // A message read and not yet started (serial mode starts one at a time).
    struct Pending {
        json::Value message;
        std::optional<std::size_t> line_bytes;
        Batch* batch = nullptr;
        std::size_t member = 0;
    };

    // One message being handled: the owner of its daemon calls, and the port its
    // handler makes them through (its own context names it).
    struct Job final : CallOwner, DaemonPort {
        Job(const json::Value& message, std::optional<std::size_t> line_bytes, const Context& shared,
            DaemonCalls& calls);
        bool start(PendingCall& call) override { return calls.start(call, *this, *this); }
        void withdraw(PendingCall& call) noexcept override { calls.withdraw(call); }

        DaemonCalls& calls;
        Context context;  // the session's, with this job as the daemon port
        MessageRecord record;
        std::string id_text;  // the compact text of a request's id; empty for notifications
        std::optional<json::Value> progress_token;
        Batch* batch = nullptr;
        std::size_t member = 0;
        std::size_t line_bytes = 0;  // of a message on a line of its own
        Clock::time_point next_progress;
        std::uint64_t progress = 0;
        // Last, so that it goes first: its daemon call is withdrawn while the rest stands.
        std::optional<Task<std::optional<json::Value>>> task;
    };

    // Daemon calls outstanding for the jobs: under way or waiting for a slot.
    std::size_t outstanding_calls() const;
    void start(Pending pending);
    template <class Step>
    void run(Job& job, Step step);
    void finish(Job& job, std::optional<json::Value> answer);
    void emit_batch(Batch& batch);
    void cancel(const std::string& id_text);

    const Context& context_;
    const bool concurrent_;
    DaemonCalls& calls_;
    MessageSink& out_;
    std::list<Job> jobs_;
    std::list<Batch> batches_;
    std::deque<Pending> pending_;
    Listens listens_;
    std::size_t held_bytes_ = 0;
};

}  // namespace kavra::gateway
