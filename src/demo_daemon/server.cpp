/*
 * Connects an HTTP server to the daemon: the body of a POST goes to Daemon::answer, and the Answer
 * that comes back is streamed by send from up to three pieces. Handlers run on pool threads and
 * share the log, which writes one line at a time under its mutex. The error handler runs after
 * routing and fills in a body just where no route gave one.
 */
#include "demo_daemon/server.hpp"

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace kavra::demo {

namespace {

// Request bodies larger than this are refused with 413; the gateway's are tiny.
constexpr std::size_t MAX_REQUEST_BYTES = 64u << 20;

// Sends the answer with its length known up front, straight from its pieces, so the
// pre-serialised transcript is never copied.
void send(httplib::Response& res, Answer answer) {
    res.status = answer.status;
    // The provider runs after the handler has returned, so it shares ownership of the answer,
    // whose pieces would otherwise be gone by then.
    auto shared = std::make_shared<const Answer>(std::move(answer));
    res.set_content_provider(
        shared->size(), shared->content_type,
        [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The range asked for is cut against each piece. With pieces of 10, 100 and 5 bytes,
            // offset 8 and length 20 write the last 2 bytes of the head and the first 18 of the
            // middle.
            const std::array<std::string_view, 3> parts{shared->head, shared->middle, shared->tail};
            const std::size_t end = offset + length;
            std::size_t part_start = 0;
            for (std::string_view part : parts) {
                const std::size_t part_end = part_start + part.size();
                const std::size_t from = std::max(offset, part_start);
                const std::size_t to = std::min(end, part_end);
                if (from < to && !sink.write(part.data() + (from - part_start), to - from)) {
                    return false;
                }
                part_start = part_end;
            }
            return true;
        });
}

std::string milliseconds_since(std::chrono::steady_clock::time_point start) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", ms);
    return buf;
}

}  // namespace

void Log::line(std::string_view text) const {
    std::string out = "[";
    out += DAEMON_NAME;
    out += "] ";
    // Names and ids come from requests: control characters are shown escaped, so that
    // one request stays one line.
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up, as in UTF-8 text, would be negative and get
        // escaped without the cast. A newline comes out as \x0a.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

void install_routes(httplib::Server& server, Daemon& daemon, const Log& log, unsigned delay_ms) {
    const std::string path(RPC_PATH);
    server.set_keep_alive_max_count(1);
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(MAX_REQUEST_BYTES);
    // As many requests at once as a gateway may have outstanding (64).
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };

    // The daemon and the log are held by reference and must outlive the server.
    server.Post(path, [&daemon, &log, delay_ms](const httplib::Request& req, httplib::Response& res) {
        const auto start = std::chrono::steady_clock::now();
        // The wait holds a pool thread: at 100 ms, 64 threads finish at most 640 requests a
        // second.
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        Answer answer = daemon.answer(req.body);
        // Summary and size are taken before the answer is moved away. The time logged includes the
        // delay but not the sending, which comes later.
        std::string summary = std::move(answer.summary);
        const std::size_t bytes = answer.size();
        send(res, std::move(answer));
        if (log.verbose()) {
            log.line("POST " + req.path + " " + summary + " (" + std::to_string(bytes) +
                     " bytes, " + milliseconds_since(start) + ")");
        }
    });

    auto not_allowed = [&log](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Allow", "POST");
        Answer a;
        a.status = 405;
        a.content_type = "text/plain; charset=utf-8";
        a.head = "only POST is served here\n";
        send(res, std::move(a));
        if (log.verbose()) log.line(req.method + " " + req.path + " 405");
    };
    server.Get(path, not_allowed);
    server.Put(path, not_allowed);
    server.Patch(path, not_allowed);
    server.Delete(path, not_allowed);

    // Failures that no route answered: unknown paths (404) and bodies over the limit (413).
    server.set_error_handler([&log](const httplib::Request& req, httplib::Response& res) {
        // The library also calls this for error statuses set by a route, such as the 405 above;
        // without the check that body would be replaced and the request logged twice.
        if (res.content_provider_ || !res.body.empty()) return;  // answered by a route
        const char* text = res.status == 404   ? "not found\n"
                           : res.status == 413 ? "request body too large\n"
                                               : "request failed\n";
        res.set_content(text, "text/plain; charset=utf-8");
        if (log.verbose()) {
            log.line(req.method + " " + req.path + " " + std::to_string(res.status));
        }
    });
}

}  // namespace kavra::demo
