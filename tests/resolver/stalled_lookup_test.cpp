// A daemon endpoint given by host name, whose name server never answers: the call's
// time limit still holds, other messages are answered meanwhile, and a cancellation
// frees the loop at once. The real kavra-mcp runs in a network and mount namespace of
// this test's own, where the loopback interface is up, /etc/resolv.conf names a name
// server on 127.0.0.1 that takes every query and answers none, and nothing else is
// reachable.
//
//   resolver_stalled_lookup_test PATH/TO/kavra-mcp
//
// Exits 0 when every expectation holds, 1 when one does not, and 77 (a skip for ctest)
// where the machine allows no such namespaces.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/child_process.hpp"

namespace {

namespace e2e = kavra::e2e;
using Clock = std::chrono::steady_clock;

constexpr int SKIP = 77;
// Each query waits this long for its answer, once: a lookup takes at least that.
constexpr std::string_view RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n";
constexpr std::string_view ENDPOINT = "http://kavra-daemon.invalid:9/v1/rpc-json";
constexpr std::chrono::milliseconds LIMIT{1000};
// The wide bounds: a time-out within half its limit of it, other answers well before.
constexpr std::chrono::milliseconds LATE{1500};
constexpr std::chrono::milliseconds PROMPT{500};

int failures = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

[[noreturn]] void skip(const char* why) {
    std::printf("skip resolver_stalled_lookup: %s (%s)\n", why, std::strerror(errno));
    std::exit(SKIP);
}

bool write_file(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// A network and mount namespace of our own: as root directly, otherwise inside a user
// namespace that maps us to root.
void enter_namespaces() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) skip("no network and mount namespace allowed");
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            skip("cannot map the user namespace");
    }
    // What is mounted from here on stays in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("cannot make the mounts private");
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0) skip("cannot read the loopback interface");
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) skip("cannot bring the loopback interface up");
    ::close(s);
}

// Takes every query on 127.0.0.1:53 and answers none: without it the kernel would
// refuse them at once. The socket stays open for the life of the test.
void silent_name_server() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) skip("cannot bind 127.0.0.1:53");
}

void point_resolver_at_it(const std::filesystem::path& scratch) {
    const std::filesystem::path conf = scratch / "resolv.conf";
    std::ofstream(conf) << RESOLV_CONF;
    if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        skip("cannot mount over /etc/resolv.conf");
}

std::string timed_out_answer(int id) {
    const std::string error = "daemon rpc request failed: timed out after " + std::to_string(LIMIT.count()) +
                              " ms for url (" + std::string(ENDPOINT) + ")";
    return R"({"id":)" + std::to_string(id) +
           R"(,"jsonrpc":"2.0","result":{"content":[{"text":"Kavra daemon command failed for kavra_status: )" + error +
           R"(","type":"text"}],"isError":true,"structuredContent":{"data":{"error":")" + error + R"("}}}})";
}

std::string status_call(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"kavra_status"}})" "\n";
}
std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n"; }
std::string pong(int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; }

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// One gateway, driven line by line.
class Gateway {
public:
    Gateway(const std::string& path, std::vector<std::string> env) {
        env.push_back("KAVRA_MCP_DAEMON_RPC_URL=" + std::string(ENDPOINT));
        env.push_back("KAVRA_MCP_DAEMON_TIMEOUT_MS=" + std::to_string(LIMIT.count()));
        auto started = e2e::PipedChild::start({path}, e2e::clean_environment(env), buffer_);
        if (!started) {
            std::printf("FAIL cannot start %s: %s\n", path.c_str(), started.error().c_str());
            std::exit(1);
        }
        child_.emplace(std::move(*started));
    }
    void send(const std::string& line) { (void)child_->write_all(line); }
    std::string next_line() {
        auto line = child_->read_line();
        return line && *line ? std::string(**line) : std::string("(no more output)");
    }
    // Closes its input; whether it then ends, with status 0 and no more output.
    bool ends_cleanly() {
        child_->close_input();
        const std::string rest = next_line();
        auto exit = child_->wait();
        return rest == "(no more output)" && exit && exit->exited && exit->exit_status == 0;
    }

private:
    e2e::LineBuffer buffer_;
    std::optional<e2e::PipedChild> child_;
};

void serial_time_limit(const std::string& gateway) {
    Gateway g(gateway, {});
    const auto start = Clock::now();
    g.send(status_call(1));
    const std::string answer = g.next_line();
    const long ms = ms_since(start);
    expect(answer == timed_out_answer(1), "serial mode: the call times out: " + answer);
    expect(ms < LATE.count(), "serial mode: answered within " + std::to_string(LATE.count()) + " ms: " + std::to_string(ms));
    expect(g.ends_cleanly() && ms_since(start) < LATE.count(), "serial mode: ends at once at the end of input");
}

void concurrent_time_limit(const std::string& gateway) {
    Gateway g(gateway, {"KAVRA_MCP_CONCURRENCY=4"});
    const auto start = Clock::now();
    g.send(status_call(1));
    g.send(ping(2));
    const std::string first = g.next_line();
    const long first_ms = ms_since(start);
    expect(first == pong(2), "concurrent mode: the ping is answered first: " + first);
    expect(first_ms < PROMPT.count(), "concurrent mode: ping answered within " + std::to_string(PROMPT.count()) +
                                          " ms: " + std::to_string(first_ms));
    const std::string second = g.next_line();
    const long second_ms = ms_since(start);
    expect(second == timed_out_answer(1), "concurrent mode: the call times out: " + second);
    expect(second_ms < LATE.count(),
           "concurrent mode: answered within " + std::to_string(LATE.count()) + " ms: " + std::to_string(second_ms));
    g.send(ping(3));
    const std::string third = g.next_line();
    expect(third == pong(3) && ms_since(start) < LATE.count() + PROMPT.count(),
           "concurrent mode: a ping after the time-out is answered at once: " + third);
    expect(g.ends_cleanly(), "concurrent mode: ends at the end of input");
}

void concurrent_cancellation(const std::string& gateway) {
    Gateway g(gateway, {"KAVRA_MCP_CONCURRENCY=4"});
    g.send(status_call(1));
    g.send(ping(2));
    expect(g.next_line() == pong(2), "cancellation: the call is under way");
    // Its name lookup has begun by then (pacing only; nothing is timed here).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto cancelled = Clock::now();
    g.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n");
    g.send(ping(3));
    const std::string answer = g.next_line();
    const long ms = ms_since(cancelled);
    expect(answer == pong(3), "cancellation: the next message is answered: " + answer);
    expect(ms < PROMPT.count(), "cancellation: within " + std::to_string(PROMPT.count()) + " ms: " + std::to_string(ms));
    expect(g.ends_cleanly() && ms_since(cancelled) < LATE.count(),
           "cancellation: nothing is written for the call, and it ends at once at the end of input");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: resolver_stalled_lookup_test PATH/TO/kavra-mcp\n");
        return 2;
    }
    const std::string gateway = std::filesystem::absolute(argv[1]);
    enter_namespaces();
    silent_name_server();
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("kavra-resolver-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    point_resolver_at_it(scratch);
    serial_time_limit(gateway);
    concurrent_time_limit(gateway);
    concurrent_cancellation(gateway);
    ::umount("/etc/resolv.conf");
    std::filesystem::remove_all(scratch);
    std::printf("%s\n", failures == 0 ? "all expectations hold" : "some expectations failed");
    return failures == 0 ? 0 : 1;
}
