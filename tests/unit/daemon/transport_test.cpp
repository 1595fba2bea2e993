// call_daemon_rpc against daemons scripted in the test: a cpp-httplib server for ordinary
// exchanges, and a raw socket server where the exact bytes on the wire matter.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/client.hpp"
#include "daemon/curl_api.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace {

namespace daemon = kavra::daemon;
namespace json = kavra::json;
using json::Object;
using json::Value;

// ---- Helpers ------------------------------------------------------------------

std::string outcome(const std::expected<Value, std::string>& r) {
    return r ? "ok:" + json::to_compact(*r) : "err:" + r.error();
}

std::string call(const std::string& endpoint, Value params = Object{}) {
    return outcome(daemon::call_daemon_rpc(endpoint, "system.get_status", std::move(params)));
}

std::string reply(std::uint64_t id, const std::string& data_json, bool ok = true) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"data\":" + data_json +
           "}";
}

// The id inside a request body.
std::uint64_t id_of(const std::string& body) {
    auto v = json::parse(body);
    if (!v || !v->find("id") || !v->find("id")->is_u64()) return 0;
    return v->find("id")->as_u64();
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    void set(const char* name, const char* value) {
        save(name);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto& [name, old] : saved_) {
            if (old) {
                setenv(name.c_str(), old->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    void save(const char* name) {
        const char* old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- A scripted daemon on cpp-httplib -------------------------------------------

struct Seen {
    std::string method;
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in name order
    int remote_port = 0;

    const std::string* header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(a) == std::tolower(b);
                })) {
                return &v;
            }
        }
        return nullptr;
    }
};

class ScriptedDaemon {
public:
    using Handler = std::function<void(const Seen&, httplib::Response&)>;

    explicit ScriptedDaemon(Handler handler, std::string host = "127.0.0.1",
                            std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)), handler_(std::move(handler)), host_(std::move(host)) {
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.method, req.target, req.body, {}, req.remote_port};
            for (const auto& [name, value] : req.headers) {
                if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                    name != "LOCAL_PORT") {
                    seen.headers.emplace_back(name, value);
                }
            }
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
            }
            handler_(seen, res);
        };
        server_->Post(".*", record);
        server_->Get(".*", record);
        port_ = server_->bind_to_any_port(host_);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    ~ScriptedDaemon() {
        server_->stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(std::string_view path = "/v1/rpc-json") const {
        return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // A handler answering every request with ok true and this data.
    static Handler answer(std::string data_json) {
        return [data_json](const Seen& req, httplib::Response& res) {
            res.set_content(reply(id_of(req.body), data_json), "application/json");
        };
    }

private:
    std::unique_ptr<httplib::Server> server_;
    Handler handler_;
    std::string host_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// ---- A raw socket server ---------------------------------------------------------

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// True once the peer has closed the connection, false if it stays open for timeout_ms.
bool peer_closes(int fd, int timeout_ms) {
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
}

// Reads one request: the head, then as many body bytes as Content-Length says.
std::string read_request(int fd) {
    std::string data;
    char buf[65536];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || data.size() < need) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (need == std::string::npos) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            std::size_t length = 0;
            std::string lower = data.substr(0, end);
            for (char& c : lower) c = static_cast<char>(std::tolower(c));
            if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                length = std::stoul(lower.substr(at + 17));
            }
            need = end + 4 + length;
        }
    }
    return data;
}

// Accepts connections one after another on 127.0.0.1; each one's request is read,
// recorded, and handed to the script with the socket, which is closed afterwards.
class RawServer {
public:
    using Script = std::function<void(int fd, const std::string& request)>;

    explicit RawServer(Script script) : script_(std::move(script)) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_fd_, 16);
        socklen_t len = sizeof addr;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listen_fd_, nullptr, nullptr);
                if (fd < 0) return;
                std::string request = read_request(fd);
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                script_(fd, request);
                close(fd);
            }
        });
    }
    ~RawServer() {
        shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
        thread_.join();
        close(listen_fd_);
    }

    int port() const { return port_; }
    std::string url(std::string_view path = "/v1/rpc-json") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A script sending these bytes, with "{ID}" replaced by the request's id and then
    // "{LEN}" by the number of bytes after the last head.
    static Script respond(std::string bytes) {
        return [bytes](int fd, const std::string& request) {
            std::string out = bytes;
            const std::size_t body = request.find("\r\n\r\n");
            const std::string id =
                std::to_string(id_of(body == std::string::npos ? "" : request.substr(body + 4)));
            for (std::size_t at; (at = out.find("{ID}")) != std::string::npos;) out.replace(at, 4, id);
            if (const std::size_t at = out.find("{LEN}"); at != std::string::npos) {
                const std::size_t head_end = out.rfind("\r\n\r\n");  // after any interim head
                out.replace(at, 5, std::to_string(out.size() - (head_end + 4)));
            }
            send_all(fd, out);
        };
    }

private:
    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A port on 127.0.0.1 with nothing listening.
int dead_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// ---- The request on the wire -------------------------------------------------------

TEST(DaemonTransportTest, RequestBytesAreExact) {
    RawServer server(RawServer::respond(
        "HTTP/1.1 200 OK\r\nContent-Length: {LEN}\r\n\r\n{\"id\":{ID},\"ok\":true,\"data\":{\"up\":true}}"));
    const std::uint64_t id = daemon::NEXT_ID.load();
    const std::string result = outcome(daemon::call_daemon_rpc(
        server.url(), "db.get_video", Object{{"videoId", "v\"1"}, {"includeMoments", true}, {"limit", 5}}));
    EXPECT_EQ(result, R"(ok:{"up":true})");

    const std::string body =
        "{\"kind\":\"request\",\"id\":" + std::to_string(id) +
        R"(,"method":"db.get_video","params":{"includeMoments":true,"limit":5,"videoId":"v\"1"}})";
    const std::string expected =
        "POST /v1/rpc-json HTTP/1.1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(server.port()) +
        "\r\n"
        "Accept: */*\r\n"
        "content-type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\n"
        "\r\n" +
        body;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], expected);
}

TEST(DaemonTransportTest, ConsecutiveCallsUseIdsNAndNPlusOneOverSeparateConnections) {
    ScriptedDaemon d(ScriptedDaemon::answer("null"));
    const std::uint64_t n = daemon::NEXT_ID.load();
    EXPECT_EQ(call(d.url()), "ok:null");
    EXPECT_EQ(call(d.url()), "ok:null");
    const auto seen = d.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(id_of(seen[0].body), n);
    EXPECT_EQ(id_of(seen[1].body), n + 1);
    // The server keeps connections alive; a reused one would arrive from the same port.
    EXPECT_NE(seen[0].remote_port, seen[1].remote_port);
}

TEST(DaemonTransportTest, LargeRequestIsSentWholeWithoutExpect) {
    // libcurl asks for "100-continue" on large bodies unless told otherwise.
    ScriptedDaemon d(ScriptedDaemon::answer("1"));
    const std::string text(3 << 20, 'x');
    EXPECT_EQ(call(d.url(), Object{{"text", text}}), "ok:1");
    const auto seen = d.seen();
    ASSERT_EQ(seen.size(), 1u);
    const std::string expected = "{\"kind\":\"request\",\"id\":" + std::to_string(id_of(seen[0].body)) +
                                 ",\"method\":\"system.get_status\",\"params\":{\"text\":\"" + text + "\"}}";
    EXPECT_TRUE(seen[0].body == expected);
    std::vector<std::string> names;
    for (const auto& [name, value] : seen[0].headers) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Length", "Host", "content-type"}));
}

TEST(DaemonTransportTest, EndpointWithoutPathPostsToRoot) {
    ScriptedDaemon d(ScriptedDaemon::answer("2"));
    EXPECT_EQ(call("http://127.0.0.1:" + std::to_string(d.port())), "ok:2");
    EXPECT_EQ(call(d.url("/rpc?x=1#frag")), "ok:2");
    const auto seen = d.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/");
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[1].target, "/rpc?x=1");
}

// ---- Failures before a response --------------------------------------------------

TEST(DaemonTransportTest, UnusableEndpointsAreBuilderErrorsAndUseAnId) {
    struct Case {
        std::string endpoint;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "builder error"},
        {"not a url", "builder error"},
        {"/v1/rpc-json", "builder error"},
        {"127.0.0.1:59666/v1/rpc-json", "builder error"},
        {"http://127.0.0.1:65536/v1/rpc-json", "builder error"},
        {"http://127.0.0.1:abc/v1/rpc-json", "builder error"},
        {"http://", "builder error"},
        {"localhost:59666/v1/rpc-json", "builder error for url (localhost:59666/v1/rpc-json)"},
        {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
        {"file:///tmp/daemon.sock", "builder error for url (file:///tmp/daemon.sock)"},
        {"mailto:daemon@example.com", "builder error for url (mailto:daemon@example.com)"},
        {"ws://127.0.0.1:59666/", "builder error for url (ws://127.0.0.1:59666/)"},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = daemon::NEXT_ID.load();
        EXPECT_EQ(call(c.endpoint), "err:daemon rpc request failed: " + c.expected) << c.endpoint;
        EXPECT_EQ(daemon::NEXT_ID.load(), before + 1) << c.endpoint;
    }
    // The next call carries the id after the failed one's.
    ScriptedDaemon d(ScriptedDaemon::answer("null"));
    const std::uint64_t n = daemon::NEXT_ID.load();
    EXPECT_EQ(call("not a url"), "err:daemon rpc request failed: builder error");
    EXPECT_EQ(call(d.url()), "ok:null");
    ASSERT_EQ(d.seen().size(), 1u);
    EXPECT_EQ(id_of(d.seen()[0].body), n + 1);
}

TEST(DaemonTransportTest, NoListenerIsSendErrorWithNormalisedUrl) {
    const std::string port = std::to_string(dead_port());
    EXPECT_EQ(call("http://127.0.0.1:" + port + "/v1/rpc-json"),
              "err:daemon rpc request failed: error sending request for url (http://127.0.0.1:" + port +
                  "/v1/rpc-json)");
    EXPECT_EQ(call("  HTTP://127.1:" + port + "/v1/x/../rpc-json#top"),
              "err:daemon rpc request failed: error sending request for url (http://127.0.0.1:" + port +
                  "/v1/rpc-json#top)");
    EXPECT_EQ(
        call("http://127.0.0.1:" + port),
        "err:daemon rpc request failed: error sending request for url (http://127.0.0.1:" + port + "/)");
    // A password in the endpoint is never shown.
    EXPECT_EQ(call("http://us%3Aer:s3cr%40t@127.0.0.1:" + port + "/v1/rpc-json?a@b"),
              "err:daemon rpc request failed: error sending request for url (http://us%3Aer@127.0.0.1:" + port +
                  "/v1/rpc-json?a@b)");
    EXPECT_EQ(call("http://:s3cret@127.0.0.1:" + port),
              "err:daemon rpc request failed: error sending request for url (http://127.0.0.1:" + port + "/)");
}

// ---- Status codes ----------------------------------------------------------------------

TEST(DaemonTransportTest, ErrorStatusBodyIsNotRead) {
    // The head promises 1 MB but only a little arrives: a client reading the body would
    // wait for the rest, while one that does not read it closes the connection at once.
    std::atomic<bool> client_closed{false};
    {
        RawServer server([&client_closed](int fd, const std::string&) {
            send_all(fd,
                     "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1000000\r\n\r\n{\"partial\":");
            client_closed = peer_closes(fd, 10000);
        });
        EXPECT_EQ(call(server.url()), "err:daemon rpc http error: 500");
    }
    EXPECT_TRUE(client_closed.load());
}

// ---- Replies as raw bytes --------------------------------------------------------------

// The parts as chunks of a chunked body, without the last chunk.
std::string chunked(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", p.size());
        out += size + p + "\r\n";
    }
    return out;
}

TEST(DaemonTransportTest, RawRepliesTable) {
    const std::string decode = "err:daemon rpc decode failed: error decoding response body";
    struct Case {
        std::string name;
        std::string bytes;  // sent, then the connection is closed
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"204 without body", "HTTP/1.1 204 No Content\r\n\r\n", decode},
        {"200 with empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", decode},
        {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":{ID},\"ok\":true,",
         decode},
        {"closed mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"id\":{ID},",
         decode},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         decode},
        {"JSON but no reply", "HTTP/1.1 200 OK\r\nContent-Length: {LEN}\r\n\r\n{\"id\":{ID},\"data\":1}",
         decode},
        {"two values",
         "HTTP/1.1 200 OK\r\nContent-Length: {LEN}\r\n\r\n{\"id\":{ID},\"ok\":true,\"data\":1}[]", decode},
        {"content type not looked at",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
         "{LEN}\r\n\r\n{\"id\":{ID},\"ok\":true,\"data\":1}\n",
         "ok:1"},
        {"body until close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"id\":{ID},\"ok\":true,\"data\":[1,2]}", "ok:[1,2]"},
        {"chunked, with a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked({"{\"id\":0", ",\"ok\":false,\"data\":[\"E\",", "\"m\"]", "}"}) +
             "0\r\nX-Trailer: 1\r\n\r\n",
         "err:daemon rpc id mismatch"},
        {"interim head first",
         "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: {LEN}\r\n\r\n"
         "{\"id\":{ID},\"ok\":true,\"data\":\"late\"}",
         "ok:\"late\""},
        {"interim head, then 404",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop",
         "err:daemon rpc http error: 404"},
    };
    for (const Case& c : cases) {
        RawServer server(RawServer::respond(c.bytes));
        EXPECT_EQ(call(server.url()), c.expected) << c.name;
    }
}

TEST(DaemonTransportTest, BrokenExchangesBeforeAHeadAreSendErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"closed without a reply", ""},
        {"no HTTP head", "{\"id\":1,\"ok\":true,\"data\":1}\r\n\r\n"},
        {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Len"},
    };
    for (const auto& [name, bytes] : cases) {
        RawServer server(RawServer::respond(bytes));
        EXPECT_EQ(call(server.url()),
                  "err:daemon rpc request failed: error sending request for url (" + server.url() + ")")
            << name;
    }
}

// ---- Reply judging over the wire --------------------------------------------------------

TEST(DaemonTransportTest, ReplyLevelOutcomes) {
    struct Case {
        std::string reply_for_id;  // "{ID}" is the request's id
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"id":{ID},"ok":true,"data":null})", "ok:null"},
        {R"({"kind":"response","ok":true,"data":{"b":[1.5,-2],"a":"x"},"id":{ID}})",
         R"(ok:{"a":"x","b":[1.5,-2]})"},
        {R"({"id":{ID}0,"ok":true,"data":{"a":1}})", "err:daemon rpc id mismatch"},
        {R"({"id":{ID},"ok":false,"data":{"code":"not_found","message":"video not found"}})",
         "err:not_found:video not found"},
        {R"({"id":{ID},"ok":false,"data":["busy","try later"]})", "err:busy:try later"},
        {R"({"id":{ID},"ok":false,"data":{"code":"E"}})", "err:daemon rpc command error"},
        {R"([{ID},false,null])", "err:daemon rpc command error"},
    };
    for (const Case& c : cases) {
        ScriptedDaemon d([&c](const Seen& req, httplib::Response& res) {
            std::string body = c.reply_for_id;
            body.replace(body.find("{ID}"), 4, std::to_string(id_of(req.body)));
            res.set_content(body, "application/json");
        });
        EXPECT_EQ(call(d.url()), c.expected) << c.reply_for_id;
    }
}

// ---- Redirects -------------------------------------------------------------------------

// Redirects /start with the given status and location; answers every other path.
ScriptedDaemon::Handler redirecting(int status, std::string location, std::uint64_t id) {
    return [status, location, id](const Seen& req, httplib::Response& res) {
        if (req.target == "/v1/start") {
            res.status = status;
            res.set_header("Location", location);
            res.set_content("moved", "text/plain");
            return;
        }
        res.set_content(reply(id, "\"arrived\""), "application/json");
    };
}

TEST(DaemonTransportTest, RedirectsKeepOrDropThePostAsBrowsersDo) {
    for (int status : {301, 302, 303, 307, 308}) {
        const std::uint64_t id = daemon::NEXT_ID.load();
        ScriptedDaemon d(redirecting(status, "/v1/rpc-json", id));
        EXPECT_EQ(call(d.url("/v1/start"), Object{{"q", "x"}}), "ok:\"arrived\"") << status;
        const auto seen = d.seen();
        ASSERT_EQ(seen.size(), 2u) << status;
        EXPECT_EQ(seen[1].target, "/v1/rpc-json");
        EXPECT_NE(seen[0].remote_port, seen[1].remote_port) << status;
        if (status == 307 || status == 308) {
            EXPECT_EQ(seen[1].method, "POST") << status;
            EXPECT_EQ(seen[1].body, seen[0].body) << status;
            ASSERT_NE(seen[1].header("content-type"), nullptr);
            EXPECT_EQ(*seen[1].header("content-type"), "application/json");
        } else {
            EXPECT_EQ(seen[1].method, "GET") << status;
            EXPECT_EQ(seen[1].body, "") << status;
            EXPECT_EQ(seen[1].header("content-type"), nullptr) << status;
            EXPECT_EQ(seen[1].header("content-length"), nullptr) << status;
        }
    }
}

TEST(DaemonTransportTest, CallsThroughOneEndpointEachStartWhereItPoints) {
    // A 307 keeps the request: the reply can carry the id of the call it answers.
    ScriptedDaemon d([](const Seen& req, httplib::Response& res) {
        if (req.target == "/v1/start") {
            res.status = 307;
            res.set_header("Location", "/v1/rpc-json");
            return;
        }
        res.set_content(reply(id_of(req.body), "\"arrived\""), "application/json");
    });
    const daemon::Endpoint endpoint(d.url("/v1/start"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome(daemon::call_daemon_rpc(endpoint, "system.get_status", Object{})), "ok:\"arrived\"") << i;
    }
    const auto seen = d.seen();
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].target, i % 2 == 0 ? "/v1/start" : "/v1/rpc-json") << i;
    }
}

TEST(DaemonTransportTest, AnUnusableEndpointFailsEveryCallAlike) {
    for (const std::string text : {"not a url", "ftp://127.0.0.1/x"}) {
        const daemon::Endpoint endpoint(text);
        const std::string first = outcome(daemon::call_daemon_rpc(endpoint, "system.get_status", Object{}));
        EXPECT_EQ(first, call(text)) << text;
        for (int i = 0; i < 2; ++i) {
            const std::uint64_t before = daemon::NEXT_ID.load();
            EXPECT_EQ(outcome(daemon::call_daemon_rpc(endpoint, "system.get_status", Object{})), first) << text;
            EXPECT_EQ(daemon::NEXT_ID.load(), before + 1) << text;
        }
    }
}

TEST(DaemonTransportTest, RedirectLocationsResolveAgainstTheRedirectingUrl) {
    struct Case {
        std::string location;  // "{PORT}" is the daemon's port
        std::string target;    // where the second request goes
    };
    const std::vector<Case> cases = {
        {"/v1/final", "/v1/final"},
        {"final", "/v1/final"},
        {"../up?x=1", "/up?x=1"},
        {"?q=1", "/v1/start?q=1"},
        {"//127.0.0.1:{PORT}/other", "/other"},
        {"http://127.0.0.1:{PORT}/abs", "/abs"},
        {"HTTP://127.0.0.1:{PORT}/upper", "/upper"},
        {"http:same-scheme", "/v1/same-scheme"},
        {"\\back\\slash", "/back/slash"},
        {"  /trimmed\t ", "/trimmed"},
        {"/a b/%7e", "/a%20b/%7e"},
        {"#frag", "/v1/start"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ScriptedDaemon> d;
        const std::uint64_t id = daemon::NEXT_ID.load();
        d = std::make_unique<ScriptedDaemon>([&c, &d, id](const Seen& req, httplib::Response& res) {
            if (d->seen().size() == 1) {
                std::string location = c.location;
                if (const std::size_t at = location.find("{PORT}"); at != std::string::npos) {
                    location.replace(at, 6, std::to_string(d->port()));
                }
                res.status = 302;
                res.set_header("Location", location);
                return;
            }
            (void)req;
            res.set_content(reply(id, "0"), "application/json");
        });
        EXPECT_EQ(call(d->url("/v1/start")), "ok:0") << c.location;
        const auto seen = d->seen();
        ASSERT_EQ(seen.size(), 2u) << c.location;
        EXPECT_EQ(seen[1].target, c.target) << c.location;
    }
}

// /r/0 redirects to /r/1 and so on up to /r/<hops>, which answers.
ScriptedDaemon::Handler chain(int hops, std::uint64_t id) {
    return [hops, id](const Seen& req, httplib::Response& res) {
        const int k = std::stoi(req.target.substr(3));
        if (k < hops) {
            res.status = 307;
            res.set_header("Location", "/r/" + std::to_string(k + 1));
            return;
        }
        res.set_content(reply(id, "\"end\""), "application/json");
    };
}

TEST(DaemonTransportTest, TenRedirectsAreFollowedNotEleven) {
    {
        ScriptedDaemon d(chain(10, daemon::NEXT_ID.load()));
        EXPECT_EQ(call(d.url("/r/0")), "ok:\"end\"");
        EXPECT_EQ(d.seen().size(), 11u);
    }
    {
        ScriptedDaemon d(chain(11, daemon::NEXT_ID.load()));
        EXPECT_EQ(call(d.url("/r/0")),
                  "err:daemon rpc request failed: error following redirect for url (" + d.url("/r/10") + ")");
        EXPECT_EQ(d.seen().size(), 11u);
    }
}

TEST(DaemonTransportTest, RedirectsThatCannotBeFollowed) {
    struct Case {
        std::string location;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"/v1/start", 11},  // a loop
        {"ftp://127.0.0.1/x", 1}, {"file:///etc/passwd", 1}, {"mailto:someone@example.com", 1},
        {"http://[bad/", 1},      {"https://", 1},           {"http://127.0.0.1:99999/", 1},
    };
    for (const Case& c : cases) {
        ScriptedDaemon d(redirecting(301, c.location, 0));
        EXPECT_EQ(
            call(d.url("/v1/start")),
            "err:daemon rpc request failed: error following redirect for url (" + d.url("/v1/start") + ")")
            << c.location;
        EXPECT_EQ(d.seen().size(), c.requests) << c.location;
    }
}

TEST(DaemonTransportTest, RedirectTargetThatIsUnreachableIsASendError) {
    const std::string port = std::to_string(dead_port());
    ScriptedDaemon d(redirecting(307, "http://127.0.0.1:" + port + "/gone", 0));
    EXPECT_EQ(
        call(d.url("/v1/start")),
        "err:daemon rpc request failed: error sending request for url (http://127.0.0.1:" + port + "/gone)");
}

// ---- Time limit and what a call did ------------------------------------------------------

std::string call_within(const std::string& endpoint, std::chrono::milliseconds limit,
                        daemon::DaemonCallStats* stats = nullptr) {
    return outcome(daemon::call_daemon_rpc(endpoint, "system.get_status", Object{}, {limit, stats}));
}

// Sends `head`, then `body` one byte every `gap_ms` as long as the client listens, then
// waits for the client to close.
RawServer::Script trickle(std::string head, std::string body, int gap_ms) {
    return [head, body, gap_ms](int fd, const std::string&) {
        if (!send_all(fd, head)) return;
        for (char c : body) {
            if (peer_closes(fd, gap_ms) || !send_all(fd, std::string_view(&c, 1))) return;
        }
        peer_closes(fd, 10000);
    };
}

TEST(DaemonTransportTest, TimeLimitCoversTheWaitForTheHeadAndTheBody) {
    const std::string body = reply(0, "\"" + std::string(60, 'x') + "\"");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    struct Case {
        const char* what;
        RawServer::Script script;
    } cases[] = {
        {"no answer at all", trickle("", "", 0)},
        {"a head and no body", trickle(head, "", 0)},
        {"a body of 70 bytes, one every 50 ms", trickle(head, body, 50)},
    };
    for (const Case& c : cases) {
        RawServer server(c.script);
        EXPECT_EQ(call_within(server.url(), std::chrono::milliseconds(300)),
                  "err:daemon rpc request failed: timed out after 300 ms for url (" + server.url() + ")")
            << c.what;
        EXPECT_EQ(server.requests().size(), 1u) << c.what;
    }
}

TEST(DaemonTransportTest, TimeLimitCoversConnecting) {
    // A listener that never accepts, its queue filled: the next connection attempt is
    // not answered at all.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> queued;
    for (int i = 0; i < 8; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        queued.push_back(fd);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/rpc-json";
    daemon::DaemonCallStats stats;
    EXPECT_EQ(call_within(url, std::chrono::milliseconds(300), &stats),
              "err:daemon rpc request failed: timed out after 300 ms for url (" + url + ")");
    EXPECT_EQ(stats.bytes_sent, 0u);  // no connection, so not a byte of the request went out
    for (int fd : queued) close(fd);
    close(listener);
}

TEST(DaemonTransportTest, RedirectsShareTheCallsTimeLimit) {
    // Each exchange alone ends well within the limit; together they do not.
    RawServer server([](int fd, const std::string& request) {
        peer_closes(fd, 700);
        if (request.starts_with("POST /v1/start ")) {
            send_all(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /v1/rpc-json\r\nContent-Length: 0\r\n\r\n");
        } else {
            const std::string body = reply(id_of(request.substr(request.find("\r\n\r\n") + 4)), "1");
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        peer_closes(fd, 2000);
    });
    EXPECT_EQ(call_within(server.url("/v1/start"), std::chrono::milliseconds(1000)),
              "err:daemon rpc request failed: timed out after 1000 ms for url (" + server.url() + ")");
    EXPECT_EQ(server.requests().size(), 2u);
    // With time enough, the same daemon is followed to its answer.
    EXPECT_EQ(call_within(server.url("/v1/start"), std::chrono::milliseconds(20000)), "ok:1");
}

TEST(DaemonTransportTest, StatsTellTheStatusAndTheBytesOfTheBodies) {
    const std::string data = "{\"status\":\"ready\"}";
    struct Case {
        int redirect;  // 0: none
        int status;    // of the final answer
        int sends;     // request bodies sent
        bool body_read;
    } cases[] = {{0, 200, 1, true}, {307, 200, 2, true}, {303, 200, 1, true}, {0, 503, 1, false}};
    for (const Case& c : cases) {
        std::string reply_body;
        ScriptedDaemon d([&](const Seen& req, httplib::Response& res) {
            if (c.redirect != 0 && req.target == "/v1/start") {
                res.status = c.redirect;
                res.set_header("Location", "/v1/rpc-json");
                res.set_content("moved", "text/plain");
                return;
            }
            res.status = c.status;
            reply_body = reply(id_of(req.body), data);
            res.set_content(reply_body, "application/json");
        });
        daemon::DaemonCallStats stats;
        const std::uint64_t id = daemon::NEXT_ID.load();
        call_within(d.url(c.redirect != 0 ? "/v1/start" : "/v1/rpc-json"), std::chrono::milliseconds(20000), &stats);
        const std::string sent = R"({"kind":"request","id":)" + std::to_string(id) +
                                 R"(,"method":"system.get_status","params":{}})";
        EXPECT_EQ(stats.http_status, c.status) << c.redirect;
        EXPECT_EQ(stats.bytes_sent, c.sends * sent.size()) << c.redirect;
        EXPECT_EQ(stats.bytes_received, c.body_read ? reply_body.size() : 0u) << c.redirect;
    }
    // No exchange, no head.
    daemon::DaemonCallStats stats{.http_status = 7, .bytes_sent = 7, .bytes_received = 7};
    call_within("http://127.0.0.1:" + std::to_string(dead_port()) + "/v1/rpc-json", std::chrono::milliseconds(20000),
                &stats);
    EXPECT_EQ(stats.http_status, 0);
    EXPECT_EQ(stats.bytes_received, 0u);
}

// ---- Proxies ---------------------------------------------------------------------------

TEST(DaemonTransportTest, LoopbackDaemonsBypassEnvironmentProxies) {
    std::atomic<int> proxied{0};
    RawServer proxy([&proxied](int fd, const std::string& request) {
        ++proxied;
        // Answer as the daemon would, so that a proxied call looks like success.
        RawServer::respond(
            "HTTP/1.1 200 OK\r\nContent-Length: {LEN}\r\n\r\n{\"id\":{ID},\"ok\":true,\"data\":\"via "
            "proxy\"}")(fd, request);
    });
    EnvGuard env;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"}) {
        env.set(name, proxy_url.c_str());
    }
    env.set("no_proxy", nullptr);
    env.set("NO_PROXY", nullptr);

    ScriptedDaemon d(ScriptedDaemon::answer("\"direct\""));
    ScriptedDaemon d2(ScriptedDaemon::answer("\"direct\""), "127.0.0.2");
    EXPECT_EQ(call(d.url()), "ok:\"direct\"");
    EXPECT_EQ(call("http://localhost:" + std::to_string(d.port()) + "/v1/rpc-json"), "ok:\"direct\"");
    EXPECT_EQ(call(d2.url()), "ok:\"direct\"");
    EXPECT_EQ(proxied.load(), 0);

    // Elsewhere libcurl's defaults apply, environment proxies included.
    EXPECT_EQ(call("http://daemon.invalid/v1/rpc-json"), "ok:\"via proxy\"");
    EXPECT_EQ(call("http://127.0.0.daemon/v1/rpc-json"), "ok:\"via proxy\"");
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_TRUE(proxy.requests()[0].starts_with("POST http://daemon.invalid/v1/rpc-json HTTP/1.1\r\n"))
        << proxy.requests()[0];
}

// ---- Large replies -----------------------------------------------------------------------

TEST(DaemonTransportTest, LargeRepliesArriveWhole) {
    std::string big(16 << 20, 'a');
    for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('b' + i % 20);
    const std::string data = "{\"blob\":\"" + big + "\"}";
    for (bool chunked : {false, true}) {
        ScriptedDaemon d([&](const Seen& req, httplib::Response& res) {
            auto text = std::make_shared<std::string>(reply(id_of(req.body), data));
            if (!chunked) {
                res.set_content(*text, "application/json");
                return;
            }
            res.set_chunked_content_provider(
                "application/json", [text](std::size_t offset, httplib::DataSink& sink) {
                    const std::size_t n = std::min<std::size_t>(100000, text->size() - offset);
                    sink.write(text->data() + offset, n);
                    if (offset + n == text->size()) sink.done();
                    return true;
                });
        });
        auto result = daemon::call_daemon_rpc(d.url(), "db.export", Object{});
        ASSERT_TRUE(result.has_value()) << chunked << ": " << result.error();
        ASSERT_NE(result->find("blob"), nullptr);
        EXPECT_TRUE(result->find("blob")->as_string() == big) << chunked;
    }
}

// ---- TLS ---------------------------------------------------------------------------------

TEST(DaemonTransportTest, HttpsVerifiesCertificates) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kavra-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "openssl could not make a certificate";
    }
    {
        // A self-signed certificate that is valid for the address in every other respect.
        ScriptedDaemon d(ScriptedDaemon::answer("1"), "127.0.0.1",
                         std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
        const std::string url = "https://127.0.0.1:" + std::to_string(d.port()) + "/v1/rpc-json";
        EXPECT_EQ(call(url), "err:daemon rpc request failed: error sending request for url (" + url + ")");
        EXPECT_EQ(d.seen().size(), 0u);
    }
    std::filesystem::remove_all(dir);
}

// ---- Loading libcurl ------------------------------------------------------------------------

TEST(DaemonTransportTest, CurlIsLoadedOnlyWhenPresent) {
    EXPECT_FALSE(daemon::load_curl_api("libcurl-that-does-not-exist.so.4").has_value());
    EXPECT_TRUE(daemon::load_curl_api(daemon::CURL_LIBRARY).has_value());
    EXPECT_NE(daemon::curl_api(), nullptr);
}

}  // namespace
