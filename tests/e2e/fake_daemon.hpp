// A scripted stand-in for the Kavra daemon: an HTTP/1.1 server on 127.0.0.1 that
// answers each request with the next line of its script and records what it received.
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
    // Listens on 127.0.0.1 at a port the system picks and serves on a thread of its own.
    static std::expected<std::unique_ptr<FakeDaemon>, std::string> start(std::vector<ScriptStep> script,
                                                                          Vars vars);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    int port() const { return port_; }
    // The variables its script lines are expanded with (besides the request's ${ID}).
    void set_vars(Vars vars);
    // Stops serving and waits for the serving thread; idempotent.
    void stop();

    // Valid after stop().
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    const std::vector<std::string>& problems() const { return problems_; }
    std::size_t steps_used() const { return next_step_; }
    std::size_t steps_total() const { return script_.size(); }

private:
    FakeDaemon() = default;
    void serve();
    void handle_connection(int fd);
    bool wait_readable(int fd, int timeout_ms);
    void answer(int fd, const RecordedRequest& request);
    void send_reply_array(int fd, const std::string& id, const std::string& item, std::size_t count);
    void send_trickling(int fd, const std::string& body, int gap_ms);
    // Waits until the client closes the connection or the daemon stops.
    void wait_for_close(int fd);
    void problem(std::string text);

    std::vector<ScriptStep> script_;
    Vars vars_;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> problems_;
    std::size_t next_step_ = 0;
    std::atomic<bool> stopping_{false};
};

// The requests as the case file writes them: "METHOD TARGET", with headers then the
// header lines (names in lower case, sorted by name) and an empty line, then the body;
// each part ends with a line feed.
std::string render_requests(const std::vector<RecordedRequest>& requests, bool with_headers);

// The raw text of the top-level "id" member of a JSON object body, or "null".
std::string request_id_text(std::string_view body);

}  // namespace kavra::e2e
