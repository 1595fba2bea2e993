// Whole daemon calls against a daemon that answers with arbitrary bytes. A server on
// 127.0.0.1 (a thread of this process) reads each HTTP request and answers it with the
// input, where every "@ID" stands for the id of the request it answers (so that replies
// can match); then it closes the connection. call_daemon_rpc goes through libcurl and
// the transport's own status line, header and body handling, redirects included.
//
// Redirects stay on this server: the value of every Location header of the input is
// replaced by a path, so that no input can send the gateway to another host or port.
//
// Whatever the bytes, the call must end (the server always closes) with a JSON value or
// one of the documented error texts; the daemon's own "code:message" texts only come
// from a reply that says false.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/client.hpp"
#include "fuzz_check.hpp"

namespace json = kavra::json;
namespace dm = kavra::daemon;

namespace {

// The transport's own texts and the fixed reply-level ones.
bool is_fixed_error(std::string_view e) {
    if (e.starts_with("daemon rpc request failed: ")) {
        e.remove_prefix(27);
        return e.starts_with("error sending request for url (") || e.starts_with("error following redirect for url (");
    }
    if (e.starts_with("daemon rpc http error: ")) {
        e.remove_prefix(23);
        int status = 0;
        auto [p, ec] = std::from_chars(e.data(), e.data() + e.size(), status);
        return ec == std::errc() && p == e.data() + e.size() && e.size() == 3 && (status < 200 || status > 299);
    }
    return e == "daemon rpc decode failed: error decoding response body" || e == "daemon rpc id mismatch" ||
           e == "daemon rpc command error";
}

// The input with Location values replaced, "@ID" left for the server to fill in.
std::string without_foreign_locations(std::string_view input) {
    std::string out;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        std::string_view line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        std::string lower(name);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (colon != std::string_view::npos && lower == "location") {
            out.append(name);
            out.append(": /again");
            if (line.ends_with('\r')) out.push_back('\r');
        } else {
            out.append(line);
        }
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

class ReplyServer {
public:
    ReplyServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        FUZZ_CHECK(listen_fd_ >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        FUZZ_CHECK(::listen(listen_fd_, 16) == 0);
        socklen_t len = sizeof addr;
        FUZZ_CHECK(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/rpc-json";
        std::thread([this] { serve(); }).detach();
    }

    const std::string& url() const { return url_; }

    void set_reply(std::string reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

private:
    int listen_fd_ = -1;
    std::string url_;
    std::mutex mutex_;
    std::string reply_;

    // Reads one request: its head, then as many body bytes as Content-Length says.
    static std::string read_request(int fd) {
        std::string data;
        char buf[16384];
        std::size_t want = std::string::npos;
        for (;;) {
            if (want == std::string::npos) {
                std::size_t head_end = data.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::size_t length = 0;
                    std::size_t at = data.find("Content-Length: ");
                    if (at == std::string::npos) at = data.find("content-length: ");
                    if (at != std::string::npos && at < head_end) {
                        const char* p = data.data() + at + 16;
                        std::from_chars(p, data.data() + head_end, length);
                    }
                    want = head_end + 4 + length;
                }
            }
            if (want != std::string::npos && data.size() >= want) return data;
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 5000) <= 0) return data;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return data;
            data.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The text of the top-level "id" of the request body (the gateway writes it second).
    static std::string request_id(const std::string& request) {
        std::size_t at = request.find("\"id\":");
        if (at == std::string::npos) return "0";
        std::size_t end = request.find(',', at);
        return request.substr(at + 5, end - at - 5);
    }

    void serve() {
        for (;;) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            const std::string request = read_request(fd);
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            const std::string id = request_id(request);
            for (std::size_t at = reply.find("@ID"); at != std::string::npos; at = reply.find("@ID", at + id.size()))
                reply.replace(at, 3, id);
            std::string_view rest = reply;
            while (!rest.empty()) {
                ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::shutdown(fd, SHUT_WR);
            char sink[4096];
            pollfd pfd{fd, POLLIN, 0};
            while (::poll(&pfd, 1, 1000) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
            ::close(fd);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReplyServer* server = [] {
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(v);
        return new ReplyServer();
    }();
    const std::string reply = without_foreign_locations(kavra::fuzz::as_text(data, size));
    server->set_reply(reply);
    auto outcome = dm::call_daemon_rpc(server->url(), "system.get_status", json::Object{});
    // The daemon's own "code:message" needs a reply with ok false, which holds the
    // literal false; its code may look like any of the fixed texts.
    if (!outcome) FUZZ_CHECK(is_fixed_error(outcome.error()) || reply.find("false") != std::string::npos);
    return 0;
}
