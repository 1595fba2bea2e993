// The session with real daemon calls, against daemons that refuse every connection or
// accept and never answer: whichever way a job ends, no call is left behind with
// DaemonCalls (under ASan, no call is touched after its job has gone).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/daemon_calls.hpp"
#include "gateway/session.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace json = kavra::json;
using namespace kavra::gateway;

namespace {

// A loopback port that refuses connections (bound, not listening) or accepts them and
// never answers (listening, never accepting: the system completes the handshake and
// takes the request).
class Daemon {
public:
    enum class Kind { refusing, silent };
    explicit Daemon(Kind kind) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        if (kind == Kind::silent) {
            EXPECT_EQ(::listen(fd_, 16), 0);
        }
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        endpoint_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/rpc-json";
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() { ::close(fd_); }
    const std::string& endpoint() const { return endpoint_; }

private:
    int fd_;
    std::string endpoint_;
};

// The transport's side: the messages sent, and writes that fail from a given one on.
class Sink final : public MessageSink {
public:
    explicit Sink(std::optional<std::size_t> writes_before_failure) : writes_left_(writes_before_failure) {}
    void send(json::Value message) override {
        if (writes_left_ && (*writes_left_)-- == 0) failed_ = true;
        if (!failed_) sent.push_back(json::to_compact(message));
    }
    bool failed() const override { return failed_; }
    std::vector<std::string> sent;

private:
    std::optional<std::size_t> writes_left_;
    bool failed_ = false;
};

// A concurrent session over real daemon calls.
struct Harness {
    Harness(const Daemon& daemon, unsigned concurrency, std::optional<std::size_t> writes_before_failure = {})
        : endpoint(daemon.endpoint()),
          context{endpoint, settings},
          calls(context, concurrency),
          sink(writes_before_failure) {
        settings.concurrency = concurrency;
        session.emplace(context, calls, sink);
    }
    void take(std::string_view line) {
        session->take_line(line);
        session->start_pending();
    }
    // Moves the exchanges on until none is under way (within wide bounds).
    void drive() {
        for (int round = 0; round < 1000 && calls.running(); ++round) ASSERT_TRUE(calls.wait(-1, 10));
        ASSERT_FALSE(calls.running());
    }

    std::string endpoint;
    Settings settings;
    Context context;
    DaemonCalls calls;
    Sink sink;
    std::optional<Session> session;
};

std::string status_call(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"kavra_status"}})";
}

std::string cancellation(int id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) + "}}";
}

}  // namespace

TEST(SessionCalls, AnsweredJobLeavesNoCall) {
    Daemon daemon(Daemon::Kind::refusing);
    Harness h(daemon, 2);
    h.take(status_call(1));
    EXPECT_EQ(h.calls.outstanding(), 1u);
    h.drive();
    h.session->resume_completed();
    EXPECT_EQ(h.calls.outstanding(), 0u);
    EXPECT_TRUE(h.session->idle());
    ASSERT_EQ(h.sink.sent.size(), 1u);
    EXPECT_TRUE(h.sink.sent[0].starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Kavra daemon command failed for kavra_status: )"))
        << h.sink.sent[0];
}

TEST(SessionCalls, CancelledJobsLeaveNoCall) {
    // One slot: the first call is under way, the second waits for it.
    Daemon daemon(Daemon::Kind::silent);
    Harness h(daemon, 1);
    h.take(status_call(1));
    h.take(status_call(2));
    EXPECT_EQ(h.calls.outstanding(), 2u);
    h.take(cancellation(2));
    EXPECT_EQ(h.calls.outstanding(), 1u);
    h.take(cancellation(1));
    EXPECT_EQ(h.calls.outstanding(), 0u);
    EXPECT_FALSE(h.calls.running());
    EXPECT_TRUE(h.session->idle());
    EXPECT_TRUE(h.sink.sent.empty());
}

TEST(SessionCalls, CancelledAfterItsCallCompletedLeavesNoCall) {
    Daemon daemon(Daemon::Kind::refusing);
    Harness h(daemon, 1);
    h.take(status_call(1));
    h.drive();  // the call has its outcome; its job is not resumed yet
    EXPECT_EQ(h.calls.outstanding(), 1u);
    h.take(cancellation(1));
    EXPECT_EQ(h.calls.outstanding(), 0u);
    h.session->resume_completed();  // nothing left to resume
    EXPECT_TRUE(h.session->idle());
    EXPECT_TRUE(h.sink.sent.empty());
}

TEST(SessionCalls, SessionEndingWithCallsOutstandingLeavesNone) {
    // As when the loop ends on a failure: calls under way and queued go with the session.
    Daemon daemon(Daemon::Kind::silent);
    Harness h(daemon, 2);
    for (int id = 1; id <= 3; ++id) h.take(status_call(id));
    EXPECT_EQ(h.calls.outstanding(), 3u);
    h.session.reset();
    EXPECT_EQ(h.calls.outstanding(), 0u);
    EXPECT_FALSE(h.calls.running());
}

TEST(SessionCalls, WriteFailureLeavesNoCall) {
    // The ping's answer cannot be written while a call is under way; the session then
    // goes, as the loop ends.
    Daemon daemon(Daemon::Kind::silent);
    Harness h(daemon, 2, 0);
    h.take(status_call(1));
    h.take(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    EXPECT_TRUE(h.sink.failed());
    EXPECT_EQ(h.calls.outstanding(), 1u);
    h.take(status_call(3));  // nothing is started after a failure
    EXPECT_EQ(h.calls.outstanding(), 1u);
    h.session.reset();
    EXPECT_EQ(h.calls.outstanding(), 0u);
}

TEST(SessionCalls, EndOfInputAfterEveryAnswerLeavesNoCall) {
    // A listen open at the end of input is answered then; the call before it was.
    Daemon daemon(Daemon::Kind::refusing);
    Harness h(daemon, 2);
    h.take(status_call(1));
    h.take(R"({"jsonrpc":"2.0","id":"l","method":"subscriptions/listen","params":{"notifications":{},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
    h.drive();
    h.session->resume_completed();
    ASSERT_TRUE(h.session->idle());
    h.session->end_of_input();
    EXPECT_EQ(h.calls.outstanding(), 0u);
    ASSERT_EQ(h.sink.sent.size(), 3u);
    EXPECT_EQ(h.sink.sent[2], R"({"id":"l","jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/subscriptionId":"l"},"resultType":"complete"}})");
}
