// The kavra-demo-daemon executable, run as a child process and spoken to over HTTP the
// way the gateway does: one POST per connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"
#include "json/write.hpp"

namespace kavra::demo {
namespace {

using testing::Call;
using testing::expect_reply_record;
using testing::gateway_calls;
using testing::request;
using namespace std::chrono_literals;

// A file that cannot be opened and an empty file both come back as "", so a comparison with ""
// does not prove that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mkstemp creates the file and overwrites the six X characters inside pattern itself, which is why
// it gets the string's writable buffer. Only the name is kept; the descriptor is closed at once
// and the child later opens the file by path.
std::string temp_path(const char* name) {
    std::string pattern = ::testing::TempDir() + "demo_daemon_" + name + "_XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
}

// The daemon as a child process; standard output and error go to files.
class DaemonProcess {
public:
    // Both file names are chosen before fork, so parent and child agree on them. args is taken by
    // value because execv wants mutable char pointers into the strings.
    explicit DaemonProcess(std::vector<std::string> args)
        : out_path_(temp_path("out")), err_path_(temp_path("err")) {
        pid_ = fork();
        if (pid_ == 0) {
            // There is no O_CREAT here: the open relies on temp_path having already created the
            // file. Redirecting before execv matters because the new program inherits descriptors
            // 1 and 2 as they stand.
            int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
            int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
            dup2(out, 1);
            dup2(err, 2);
            // The pointers refer to bin and args, which stay alive until execv replaces the
            // process image. The list must end with a null pointer.
            std::vector<char*> argv;
            std::string bin = KAVRA_DEMO_DAEMON_BIN;
            argv.push_back(bin.data());
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream flushing of
            // the copied test process, and 127 then shows up through exit_status like any other
            // status.
            _exit(127);
        }
    }
    ~DaemonProcess() {
        // status_ is still negative only while the child has not been reaped. After reaping, the
        // pid may belong to another process, so it must not be signalled. The pid_ > 0 test also
        // covers a failed fork, where kill(-1, ...) would address every process the user may
        // signal.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_path_.c_str());
        std::remove(err_path_.c_str());
    }

    // The port from the --verbose start line, or 0 when the daemon never got there.
    int wait_listening() {
        // With --port 0 the system picks the port, so this log line is how a test learns the
        // number. It needs --verbose; capture group 1 holds the digits.
        static const std::regex line(R"(listening on http://127\.0\.0\.1:(\d+)/v1/rpc-json)");
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            std::smatch m;
            // The text is kept in a local because the match results point into it and are read on
            // the next line.
            std::string err = err_text();
            if (std::regex_search(err, m, line)) return std::stoi(m[1]);
            // A child that has already ended will never print the line, so waiting out the ten
            // seconds is pointless. The status found here is cached for later callers.
            if (exit_status(0ms) >= 0) return 0;
        }
        return 0;
    }

    // The exit status once the process has ended within the time, else -1.
    int exit_status(std::chrono::milliseconds within) {
        // waitpid can collect a child only once, so later calls must answer from the stored value.
        if (status_ >= 0) return status_;
        auto deadline = std::chrono::steady_clock::now() + within;
        // The body runs before the deadline is checked, so a limit of 0ms still polls once.
        do {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                // Death by signal is mapped as shells do it: SIGKILL, number 9, gives 137. Both
                // forms are non-negative, which keeps -1 free to mean "not ended yet".
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status_;
            }
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }

    // Call this only before exit_status has collected the child, since pid_ is not cleared
    // afterwards.
    void signal(int sig) { kill(pid_, sig); }
    std::string out_text() const { return read_file(out_path_); }
    std::string err_text() const { return read_file(err_path_); }

private:
    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
    // -1 means not yet reaped; the destructor and exit_status both depend on it.
    int status_ = -1;
};

// A new client per call gives each request its own connection. The result is false when no HTTP
// response arrived, so callers test it before using ->.
httplib::Result post(int port, const std::string& body, const std::string& path = "/v1/rpc-json") {
    httplib::Client client("127.0.0.1", port);
    return client.Post(path, body, "application/json");
}

TEST(DemoDaemonProcess, EveryGatewayCallGetsAValidReply) {
    DaemonProcess daemon({"--port", "0", "--verbose"});
    const int port = daemon.wait_listening();
    ASSERT_GT(port, 0) << daemon.err_text();
    // Incremented before each use, so ids start at 1 and the final value equals the number of
    // requests sent, which the log line count is compared with below.
    std::uint64_t id = 0;
    for (const Call& call : gateway_calls()) {
        auto res = post(port, request(++id, call.method, call.params));
        ASSERT_TRUE(res) << call.method << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200) << call.method;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        json::Value reply = expect_reply_record(res->body, id);
        ASSERT_TRUE(reply.find("ok")->as_bool()) << call.method << ": " << res->body;
        EXPECT_EQ(reply.find("data")->is_array(), call.array_result) << call.method;
        EXPECT_EQ(reply.find("data")->is_object(), !call.array_result) << call.method;
    }
    // One log line per request, on standard error only.
    const std::string err = daemon.err_text();
    std::size_t lines = 0;
    // Searching again from at + 1 steps past the match just counted; starting at the same offset
    // would loop forever.
    for (std::size_t at = err.find("POST /v1/rpc-json id="); at != std::string::npos;
         at = err.find("POST /v1/rpc-json id=", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, id) << err;
    EXPECT_NE(err.find("[kavra-demo-daemon] POST /v1/rpc-json id=1 system.get_status ok ("),
              std::string::npos)
        << err;
    EXPECT_EQ(daemon.out_text(), "");
}

TEST(DemoDaemonProcess, HttpLevelAnswers) {
    DaemonProcess daemon({"--port", "0", "--verbose"});
    const int port = daemon.wait_listening();
    ASSERT_GT(port, 0) << daemon.err_text();

    // A failure of the method itself still travels as HTTP 200, with ok false in the body. The
    // full text is compared, so key order and spacing are part of the check.
    auto missing = post(port, request(7, "db.get_video", json::Object{{"videoId", "X"}}));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 200);
    EXPECT_EQ(missing->body,
              R"({"data":{"code":"not_found","message":"video not found: X"},"id":7,"ok":false})");

    // Four ways to be refused before any method runs: text that is not JSON, an empty body, JSON
    // that is not an object, and an object whose kind is "reply".
    for (const std::string& body :
         {std::string("garbage"), std::string(""), std::string("[]"),
          std::string("{\"id\":1,\"method\":\"x\",\"kind\":\"reply\"}")}) {
        auto res = post(port, body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }
    auto other_path = post(port, request(1, "system.get_status", json::Object{}), "/v1/rpc");
    ASSERT_TRUE(other_path);
    EXPECT_EQ(other_path->status, 404);
    httplib::Client client("127.0.0.1", port);
    // The right path with the wrong verb gives 405 and names the accepted verb, unlike the unknown
    // path above, which gives 404.
    auto get = client.Get("/v1/rpc-json");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(get->get_header_value("Allow"), "POST");
    // A name with a line feed is logged on one line.
    auto odd = post(port, request(9, "bad\nmethod", json::Object{}));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->status, 200);
    // Still serving after all of that.
    auto status = post(port, request(8, "system.get_status", json::Object{}));
    ASSERT_TRUE(status);
    EXPECT_TRUE(expect_reply_record(status->body, 8).find("ok")->as_bool());
    const std::string err = daemon.err_text();
    // The doubled backslash stands for one in the log, so the line feed appears as the four
    // characters \x0a in both the method and the message. The leading \n in these patterns pins
    // each match to the start of a log line.
    EXPECT_NE(
        err.find("\n[kavra-demo-daemon] POST /v1/rpc-json id=9 bad\\x0amethod unknown_method: "
                 "unknown method: bad\\x0amethod ("),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("\n[kavra-demo-daemon] GET /v1/rpc-json 405\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\n[kavra-demo-daemon] POST /v1/rpc 404\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\n[kavra-demo-daemon] POST /v1/rpc-json 400 request body is not JSON: "),
              std::string::npos)
        << err;
}

TEST(DemoDaemonProcess, StopsCleanlyOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        DaemonProcess daemon({"--port", "0", "--verbose"});
        const int port = daemon.wait_listening();
        ASSERT_GT(port, 0) << daemon.err_text();
        // A served request first shows that the daemon was fully running when the signal came.
        ASSERT_TRUE(post(port, request(1, "system.get_status", json::Object{})));
        daemon.signal(sig);
        // Zero means the daemon handled the signal and exited by itself; being killed by SIGTERM,
        // number 15, would give 143.
        EXPECT_EQ(daemon.exit_status(5000ms), 0) << daemon.err_text();
        EXPECT_NE(
            daemon.err_text().find(sig == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT"),
            std::string::npos);
        EXPECT_EQ(daemon.out_text(), "");
    }
}

// Without --verbose no port is logged, so wait_listening is no use and the test must choose the
// port itself.
TEST(DemoDaemonProcess, QuietWithoutVerbose) {
    // A port that was free a moment ago.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, which asks the system for a free port; getsockname
    // then reads back the number in network byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    close(probe);

    DaemonProcess daemon({"--port", std::to_string(port)});
    bool answered = false;
    // Until the daemon listens, connections fail and res is false. The loop allows 500 tries with
    // 10ms pauses, so at least about five seconds.
    for (int i = 0; i < 500 && !answered; ++i) {
        auto res = post(port, request(1, "system.get_status", json::Object{}));
        answered = res && res->status == 200;
        if (!answered) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(answered) << daemon.err_text();
    // A refused request is logged under --verbose, so this checks that errors stay silent too. The
    // reply itself is not needed.
    post(port, "garbage");
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.exit_status(5000ms), 0);
    EXPECT_EQ(daemon.err_text(), "");
    EXPECT_EQ(daemon.out_text(), "");
}

TEST(DemoDaemonProcess, BusyPortIsAnError) {
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The socket keeps listening until the daemon has exited; closing it earlier would free the
    // port and let the daemon start.
    ASSERT_EQ(listen(busy, 1), 0);
    getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    DaemonProcess daemon({"--port", port});
    EXPECT_EQ(daemon.exit_status(5000ms), 1);
    EXPECT_EQ(daemon.err_text(), "[kavra-demo-daemon] cannot listen on 127.0.0.1:" + port + "\n");
    close(busy);
}

TEST(DemoDaemonProcess, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the start of standard error
        std::string out;  // the start of standard output
    };
    // Status 2 marks a bad command line, 1 a failure to load the library, and 0 a help request.
    // Every case ends by itself, so exit_status need not run to its limit.
    const std::vector<Case> cases = {
        {{"--bogus"},
         2,
         "[kavra-demo-daemon] unknown option: --bogus\n[kavra-demo-daemon] try --help\n",
         ""},
        {{"--port", "70000"},
         2,
         "[kavra-demo-daemon] --port must be a number from 0 to 65535 (got '70000')\n",
         ""},
        {{"--port"}, 2, "[kavra-demo-daemon] --port needs a value\n", ""},
        {{"--synthetic-transcript-mb=0"},
         2,
         "[kavra-demo-daemon] --synthetic-transcript-mb must be a number above 0 and at most 4096 "
         "(got '0')\n",
         ""},
        {{"--delay-ms", "-5"},
         2,
         "[kavra-demo-daemon] --delay-ms must be a number of milliseconds from 0 to 600000 (got '-5')\n",
         ""},
        {{"--library", "/nonexistent/lib.json", "--port", "0"},
         1,
         "[kavra-demo-daemon] cannot load the library: /nonexistent/lib.json: No such file or "
         "directory\n",
         ""},
        {{"--help"}, 0, "", "Usage: kavra-demo-daemon [--port N]"},
        {{"--port", "0", "-h"}, 0, "", "Usage: kavra-demo-daemon [--port N]"},
    };
    for (const Case& c : cases) {
        DaemonProcess daemon(c.args);
        // The failure message uses args[0], so each case needs at least one argument.
        EXPECT_EQ(daemon.exit_status(5000ms), c.status) << c.args[0];
        EXPECT_TRUE(daemon.err_text().starts_with(c.err)) << daemon.err_text();
        // starts_with("") is true for any text, so this line is what makes an empty expectation
        // mean that nothing was printed.
        EXPECT_EQ(daemon.err_text().empty(), c.err.empty()) << daemon.err_text();
        EXPECT_TRUE(daemon.out_text().starts_with(c.out)) << daemon.out_text();
        EXPECT_EQ(daemon.out_text().empty(), c.out.empty());
    }
}

TEST(DemoDaemonProcess, SyntheticTranscriptOverHttp) {
    DaemonProcess daemon({"--port", "0", "--verbose", "--synthetic-transcript-mb", "1.5"});
    const int port = daemon.wait_listening();
    ASSERT_GT(port, 0) << daemon.err_text();
    std::string first_data;
    // The second id does not fit in 32 bits. At 13 digits against 2 it also makes the body longer,
    // so Content-Length must follow each reply.
    for (std::uint64_t id : {41ULL, 1234567890123ULL}) {
        auto res = post(port, request(id, "db.get_video_transcript",
                                      json::Object{{"videoId", "synthetic"}, {"layer", "search"}}));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
        // A megabyte is 1,000,000 bytes here: 1.5 gives 1,500,000, while 1.5 * 1,048,576 =
        // 1,572,864 would break the upper bound. The margin of 10,000 leaves room for the reply's
        // wrapping.
        EXPECT_GE(res->body.size(), 1'500'000u);
        EXPECT_LT(res->body.size(), 1'510'000u);
        json::Value reply = expect_reply_record(res->body, id);
        ASSERT_TRUE(reply.find("ok")->as_bool());
        // Only data is compared, because the id differs between the two replies.
        std::string data = json::to_compact(*reply.find("data"));
        if (first_data.empty()) first_data = data;
        EXPECT_EQ(data, first_data);
    }
}

TEST(DemoDaemonProcess, ConcurrentClients) {
    DaemonProcess daemon({"--port", "0", "--verbose"});
    const int port = daemon.wait_listening();
    ASSERT_GT(port, 0) << daemon.err_text();
    constexpr int THREADS = 4;
    constexpr int REQUESTS = 25;
    // Sized before the threads start, so each one appends only to its own element and no lock is
    // needed.
    std::vector<std::vector<std::string>> proposal_ids(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < REQUESTS; ++i) {
                // Ids stay distinct while REQUESTS is at most 1000: thread 2, request 7 sends
                // 2007.
                const std::uint64_t id = static_cast<std::uint64_t>(t * 1000 + i);
                json::Value params = json::Object{{"title", "T"},
                                                  {"description", "D"},
                                                  {"sourceQuery", "Q"},
                                                  {"payload", json::Object{}}};
                const char* method =
                    i % 2 == 0 ? "agent.propose_selects" : "app.set_active_workspace";
                if (i % 2 == 1) {
                    // Odd values alternate: 1, 5, 9 select ws-travel and 3, 7, 11 select
                    // ws-harbor, so workspace switches are mixed in with the proposals.
                    params = json::Object{{"id", i % 4 == 1 ? "ws-travel" : "ws-harbor"},
                                          {"options", nullptr}};
                }
                auto res = post(port, request(id, method, params));
                // A failed ASSERT inside the lambda returns from this thread's function only; the
                // test body carries on to the joins.
                ASSERT_TRUE(res);
                json::Value reply = expect_reply_record(res->body, id);
                ASSERT_TRUE(reply.find("ok")->as_bool()) << res->body;
                if (i % 2 == 0) {
                    proposal_ids[t].push_back(reply.find("data")->find("proposalId")->as_string());
                }
            }
        });
    }
    // All threads must finish before proposal_ids is read.
    for (std::thread& th : threads) th.join();
    std::set<std::string> unique;
    std::size_t count = 0;
    for (const auto& ids : proposal_ids) {
        count += ids.size();
        unique.insert(ids.begin(), ids.end());
    }
    // Even values of i from 0 to 24 give (25 + 1) / 2 = 13 proposals per thread, 52 in all.
    EXPECT_EQ(count, THREADS * ((REQUESTS + 1) / 2));
    // The set drops duplicates, so equal sizes mean no two clients were given the same id.
    EXPECT_EQ(unique.size(), count);
    // With 52 proposals, "proposal-52" must be among the ids.
    EXPECT_TRUE(unique.contains("proposal-" + std::to_string(count)));
}

}  // namespace
}  // namespace kavra::demo
