// The stdio event loop (docs/event-loop.md): the stdio transport's lines to the session,
// the session's answers to the transport, and one wait for whatever comes next: input,
// a daemon exchange, or a progress notification due.
//
// Answers are gathered into one write while more input is already waiting, and always
// written before the loop waits for anything.
#include "gateway/stdio_loop.hpp"

#include "gateway/daemon_calls.hpp"
#include "gateway/session.hpp"
#include "gateway/stdio_transport.hpp"

namespace kavra::gateway {

namespace {

class StdioLoop {
public:
    explicit StdioLoop(const Context& context)
        : calls_(context, context.settings.concurrency.value_or(1)), session_(context, calls_, transport_) {}

    std::expected<void, std::string> run() {
        for (;;) {
            take_lines();
            if (transport_.failed()) break;
            if (session_.idle() && input_done()) break;
            transport_.flush();  // before any wait
            if (transport_.failed()) break;
            if (session_.idle()) {
                read_more();  // nothing outstanding: wait for input alone
                continue;
            }
            auto readable = wait();
            if (!readable) return std::unexpected("failed to read MCP stdin: " + readable.error());
            session_.resume_completed();
            if (transport_.failed()) break;
            session_.send_due_progress();
            if (*readable) read_more();
        }
        if (!transport_.failed()) {
            session_.end_of_input();
            transport_.flush();
        }
        if (transport_.failed()) return std::unexpected("failed to write MCP response: " + *transport_.failure());
        if (read_failure_) return std::unexpected("failed to read MCP stdin: " + *read_failure_);
        return {};
    }

private:
    bool input_done() const { return read_failure_.has_value() || transport_.ended(); }

    void read_more() {
        if (auto failure = transport_.read_more()) read_failure_ = std::move(*failure);
    }

    // Hands the lines already read to the session, as far as its policy allows.
    void take_lines() {
        for (;;) {
            session_.start_pending();
            if (transport_.failed() || read_failure_ || !session_.may_take_line()) return;
            auto line = transport_.next_line();
            if (!line) return;
            if (!*line) {
                read_failure_ = std::move(line->error());
                return;
            }
            if ((*line)->dropped != 0) session_.take_dropped_line((*line)->dropped, MAX_LINE_BYTES);
            else session_.take_line((*line)->text);
        }
    }

    // Waits for the daemon's exchanges, for input when the session takes it now, and
    // for the next progress notification. Whether input is readable.
    std::expected<bool, std::string> wait() {
        const bool watch_input = !input_done() && session_.wants_input();
        if (calls_.running())
            return calls_.wait(watch_input ? transport_.input_descriptor() : -1, session_.ms_until_progress());
        // Nothing under way: a call completed at once is resumed without waiting.
        if (!watch_input || calls_.outstanding() != 0) return false;
        return transport_.wait_for_input(session_.ms_until_progress());
    }

    DaemonCalls calls_;  // outlives the session, whose jobs' calls it holds
    StdioTransport transport_;
    Session session_;
    std::optional<std::string> read_failure_;
};

}  // namespace

std::expected<void, std::string> run_stdio_loop(const Context& context) {
    StdioLoop loop(context);
    return loop.run();
}

}  // namespace kavra::gateway
