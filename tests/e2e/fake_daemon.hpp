// A scripted stand-in for the Kavra daemon: an HTTP/1.1 server on 127.0.0.1 that
// answers each request with the next line of its script and records what it received.
// Each connection is served on a thread of its own, so that exchanges may overlap; the
// script lines go to the requests in the order in which they were received whole.
// It is written on plain sockets because the faults it must produce (a connection
// closed without an answer, a body cut short of its Content-Length) are exactly what
// an HTTP server library refuses to send.
#pragma once

#include "case_file.hpp"

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavra::e2e {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;
    // The client closed the exchange before its answer was complete (while the daemon
    // hung, waited out a delay or trickled the body).
    bool closed_by_client = false;
};

// One script line, checked when the daemon starts; its texts are expanded (with the
// request's ${ID}) when it answers.
struct ScriptStep {
    enum class Kind { reply, reply_array, fail, status, raw, close, truncate, redirect, hang, trickle };
    Kind kind = Kind::reply;
    int delay_ms = 0;
    int gap_ms = 0;  // trickle: between two bytes of the body
    int status = 200;
    std::size_t declared_length = 0;  // truncate
    std::size_t count = 0;            // reply-array
    std::string code;                 // fail
    std::string text;                 // json, message, body or location
    std::string source;               // the script line, for messages
};

std::expected<std::vector<ScriptStep>, std::string> parse_script(const std::vector<std::string>& lines);

class FakeDaemon {
public:
    // Listens on 127.0.0.1 at a port the system picks and serves on threads of its own.
    static std::expected<std::unique_ptr<FakeDaemon>, std::string> start(std::vector<ScriptStep> script,
                                                                          Vars vars);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    int port() const { return port_; }
    // The variables its script lines are expanded with (besides the request's ${ID}).
    void set_vars(Vars vars);
    // Stops serving and waits for the serving threads; idempotent.
    void stop();

    // While it serves: the requests received whole so far, and how many of them the
    // client closed before their answer was complete.
    std::size_t requests_received() const;
    std::size_t exchanges_closed() const;

    // Valid after stop().
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    const std::vector<std::string>& problems() const { return problems_; }
    std::size_t steps_used() const { return next_step_; }
    std::size_t steps_total() const { return script_.size(); }
    // The most requests open at once: received whole, not yet answered or closed.
    std::size_t peak_open() const { return peak_open_; }

private:
    FakeDaemon() = default;
    void serve();
    void handle_connection(int fd);
    bool wait_readable(int fd, int timeout_ms);
    // How an exchange ended: its answer sent whole, the client's close before that,
    // or neither (a script line that closes at once, a fault, the daemon stopping).
    enum class Ending { answered, closed_by_client, silent };
    Ending answer(int fd, const RecordedRequest& request, std::size_t number, const std::optional<ScriptStep>& step,
                  Vars& vars);
    // False when the client stops reading before the whole body is sent.
    bool send_reply_array(int fd, const std::string& id, const std::string& item, std::size_t count);
    Ending send_trickling(int fd, const std::string& body, int gap_ms);
    // Waits `ms` milliseconds; false when the client closes the connection meanwhile.
    bool wait_unless_closed(int fd, int ms);
    // Waits until the client closes the connection (true) or the daemon stops (false).
    bool wait_for_close(int fd);
    // Records the request and takes its script line.
    std::size_t receive(const RecordedRequest& request, std::optional<ScriptStep>& step, Vars& vars);
    void finish(std::size_t number, bool closed_by_client);
    void problem(std::string text);

    std::vector<ScriptStep> script_;
    Vars vars_;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;  // one thread per accepted connection
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> problems_;
    std::size_t next_step_ = 0;
    std::size_t open_ = 0;
    std::size_t peak_open_ = 0;
    std::size_t closed_ = 0;
    std::atomic<bool> stopping_{false};
};

// The requests as the case file writes them: "METHOD TARGET", with headers then the
// header lines (names in lower case, sorted by name) and an empty line, then the body,
// then "(closed by client)" when it was; each part ends with a line feed.
std::string render_requests(const std::vector<RecordedRequest>& requests, bool with_headers);

// The raw text of the top-level "id" member of a JSON object body, or "null".
std::string request_id_text(std::string_view body);

}  // namespace kavra::e2e
