// Whole-process benchmarks of kavra-mcp. Every figure is a median over repeated runs,
// and every target is a ratio to a floor measured in the same run on the same machine:
// the line-echo program for start-up and round trips, a libcurl client for daemon calls,
// Node's JSON.parse + JSON.stringify for large results. Floor and gateway runs alternate,
// so that both see the same drift of the machine.
//
//   process_bench [--quick] [--sizes=1,16,64] [--out=FILE]
//                 [--gateway=PATH] [--daemon=PATH] [--echo=PATH] [--curl-post=PATH] [--node=node]
//
// Prints a markdown table (item, figure, value, floor, ratio, target, met or MISSED) as
// the figures come, and writes it to FILE ordered by item. Runs demo daemons on free loopback ports and stops them again.
// Reads VmRSS and VmHWM from /proc, so it runs on Linux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Starts the gateway and its comparison programs as child processes, exchanges JSON-RPC lines with
// them over pipes, and turns the measured times, CPU use and memory into table rows. main picks a
// Plan and calls the bench functions one after another; they drive Child objects, take medians and
// pass each row to add, which prints it and keeps it in rows for the final file and the count of
// misses. A Child is written to, read from, given end of input and then waited for, and its CPU
// time exists only after that wait. Benchmarks that need a daemon hold a DemoDaemon for as long as
// their gateways use it. Unexpected answers and failed system calls end the whole run through
// fatal, which also signals the daemons listed in daemons_running.
extern char** environ;

#ifndef KAVRA_BENCH_DIR
// Must be a string literal, because node_round_trip joins it to the script name by literal
// concatenation.
#define KAVRA_BENCH_DIR "bench"
#endif
#ifndef KAVRA_GATEWAY_PATH
// main tests these program paths with access, which does not search PATH, so a bare name is looked
// for in the working directory.
#define KAVRA_GATEWAY_PATH "kavra-mcp"
#endif
#ifndef KAVRA_DEMO_DAEMON_PATH
#define KAVRA_DEMO_DAEMON_PATH "kavra-demo-daemon"
#endif
#ifndef KAVRA_LINE_ECHO_PATH
#define KAVRA_LINE_ECHO_PATH "bench_line_echo"
#endif
#ifndef KAVRA_CURL_POST_PATH
#define KAVRA_CURL_POST_PATH "bench_curl_post"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr double MB = 1e6;  // every MB in this report is 10^6 bytes

// ---- targets ------------------------------------------------------------------

constexpr double STARTUP_TARGET = 1.5;          // start-up / floor start-up
constexpr double ROUND_TRIP_TARGET = 1.5;       // ping round trip / floor round trip
constexpr double PIPELINED_TARGET = 0.5;        // ping throughput / floor throughput, at least
constexpr double TOOLS_LIST_TARGET = 3.0;       // tools/list round trip / ping round trip
constexpr double TOOL_CALL_TARGET = 1.25;       // kavra_status call / libcurl POST
constexpr double LARGE_THROUGHPUT_TARGET = 1.5; // MB/s / Node's MB/s, at least
constexpr double PEAK_RSS_FACTOR = 3.0;         // peak RSS <= 3 x result + 8 MB
constexpr double PEAK_RSS_SLACK_MB = 8.0;
constexpr double IDLE_RSS_MB = 8.0;
constexpr double VERSION_TARGET = 1.5;          // --version / floor start-up
constexpr double LINEAR_TOLERANCE = 1.25;       // marginal cost per MB, largest sizes / smaller sizes

// ---- options ------------------------------------------------------------------

struct Options {
    bool quick = false;
    // Run in the order given. growth_rows compares neighbouring entries and takes the last ones
    // for the largest, so the list should ascend; with fewer than three sizes it gives no verdict
    // on linear growth.
    std::vector<double> sizes_mb{1, 16, 64};
    std::string out;
    std::string gateway = KAVRA_GATEWAY_PATH;
    std::string daemon = KAVRA_DEMO_DAEMON_PATH;
    std::string echo = KAVRA_LINE_ECHO_PATH;
    std::string curl_post = KAVRA_CURL_POST_PATH;
    std::string node = "node";
};

// Counts of runs and messages; --quick shrinks them for a smoke run.
struct Plan {
    // The repetition counts here and in quick() are odd, so that median returns a measured sample
    // and not the mean of two.
    int startup_reps = 101;
    int round_trip_runs = 5;
    int round_trips = 20'000;
    int pipelined_runs = 3;
    int pipelined_messages = 200'000;
    int tools_list_runs = 5;
    int tools_list_round_trips = 2'000;
    int tool_call_runs = 5;
    int tool_calls = 1'000;
    int first_call_reps = 11;
    int idle_reps = 5;
    // Larger results get fewer repetitions, since each one takes longer: 1 MB runs 7 times, 16 MB
    // 5 times and 64 MB 3 times.
    int large_reps(double mb) const { return mb <= 2 ? 7 : mb <= 20 ? 5 : 3; }
    int node_reps(double mb) const { return mb <= 2 ? 9 : mb <= 20 ? 5 : 3; }

    // Overrides the counts of a default Plan. The sizes and the repetitions of the large results
    // stay as they are, so a smoke run that must be short also needs --sizes.
    static Plan quick() {
        Plan p;
        p.startup_reps = 11;
        p.round_trip_runs = 1;
        p.round_trips = 2'000;
        p.pipelined_runs = 1;
        p.pipelined_messages = 20'000;
        p.tools_list_runs = 1;
        p.tools_list_round_trips = 200;
        p.tool_call_runs = 1;
        p.tool_calls = 100;
        p.first_call_reps = 3;
        p.idle_reps = 1;
        return p;
    }
};

// ---- failure ------------------------------------------------------------------

std::vector<pid_t> daemons_running;

// Ends the process with status 1 from any depth of the call stack. The message is formatted first,
// so a caller can pass strerror(errno) without a later call changing it.
[[noreturn]] void fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("process_bench: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    // std::exit does not destroy local objects, so ~DemoDaemon will not run; without this loop the
    // daemons would outlive the benchmark. They are signalled but not waited for.
    for (pid_t pid : daemons_running) ::kill(pid, SIGTERM);
    std::exit(1);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the middle
// two: {1, 2, 3, 10} gives (2 + 3) / 2 = 2.5. No samples give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- child processes ------------------------------------------------------------

// The environment of the parent without the gateway's endpoint variables, plus extra.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    // The inherited KAVRA_ variables are dropped so that settings in the user's shell cannot
    // change what is measured. The extra entries are added after that filter, which is how
    // gateway_env can still pass a KAVRA_ variable of its own.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view v(*e);
        if (v.starts_with("KAVRA_")) continue;
        env.emplace_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Reads the present flags first and adds to them, so other descriptor flags are kept.
void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// The read buffer of the child being read, kept from one child to the next: a large
// response then lands in pages that are already mapped, so that the time measured is
// the gateway's and not the first touch of a fresh buffer in this process.
struct ReadBuffer {
    // While in_use is true the pointer and capacity here may be stale, because the Child that took
    // them can reallocate its buffer. Its destructor writes both back.
    char* data = nullptr;
    std::size_t cap = 0;
    bool in_use = false;
};
// Has no lock: Child objects are created and destroyed on the main thread, and the writer thread
// in pipelined does not touch the buffer.
ReadBuffer shared_buffer;

// A child on two pipes: we write its standard input and read its standard output line
// by line. Standard error is inherited.
class Child {
public:
    // quiet: standard error goes to /dev/null.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = child_environment({}),
          bool quiet = false) {
        // Named from the child's side: it reads in[0] and writes out[1], while this process keeps
        // in[1] and out[0].
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) fatal("pipe: %s", std::strerror(errno));
        // Keeps these pipe ends from leaking into other programs started later. A stray copy of
        // in[1] in another process would keep this child from seeing end of input, and wait would
        // then hang.
        for (int fd : {in[0], in[1], out[0], out[1]}) set_cloexec(fd);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry close-on-exec, so the child keeps descriptors 0 and
        // 1 while the original pipe ends close at exec.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args, envp;
        // The arrays borrow the characters of argv and env, which live until the spawn has
        // returned. The casts are there because the interface takes char*; the strings are not
        // modified.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // The p variant searches PATH for a name without a slash, which lets the default "node"
        // work. The call returns its error number instead of setting errno, hence strerror(rc)
        // below.
        const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) fatal("cannot start %s: %s", argv[0].c_str(), std::strerror(rc));
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends have just been closed in this process. If out[1] stayed open here, a
        // read would never report end of output after the child exits.
        to_child_ = in[1];
        from_child_ = out[0];
        // The first living Child borrows the shared buffer. One created while another is still
        // alive starts with no buffer, grows its own in fill and frees it in the destructor.
        if (!shared_buffer.in_use) {
            shared_buffer.in_use = owns_shared_ = true;
            buf_ = shared_buffer.data;
            cap_ = shared_buffer.cap;
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Also covers a Child that was never waited for: it is killed and reaped, so no process or
    // zombie stays behind.
    ~Child() {
        close_input();
        if (from_child_ >= 0) ::close(from_child_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // fill may have moved or enlarged the buffer, so the current pointer and capacity go back,
        // not the ones borrowed. Views returned by read_line must not be used after this, as the
        // next Child overwrites the bytes.
        if (owns_shared_) {
            shared_buffer = ReadBuffer{buf_, cap_, false};
        } else {
            std::free(buf_);
        }
    }

    pid_t pid() const { return pid_; }

    // Repeats until the pipe has taken all the text, since one write may accept just part of it.
    // It blocks while the pipe is full, so a text larger than the pipe needs someone reading the
    // child's output at the same time, as pipelined arranges.
    void write_all(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(to_child_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            // main ignores SIGPIPE, so a child that has gone away shows up here as a failed write
            // with a message, and does not kill the benchmark silently.
            if (n <= 0) fatal("writing to the child failed: %s", std::strerror(errno));
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // End of input is the signal on which the benchmarks expect a child to exit. Setting the
    // descriptor to -1 makes a second call harmless, and the destructor does make one.
    void close_input() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }

    // The next line without its line feed, valid until the next call; nothing at end
    // of output.
    std::optional<std::string_view> read_line() {
        // The offsets keep start_ <= scan_ <= filled_: the current line begins at start_, the
        // bytes up to scan_ are known to hold no line feed, and filled_ ends the data. With
        // "ab\ncd" buffered, the first call returns "ab" and moves start_ and scan_ to 3; the next
        // finds no line feed in "cd", sets scan_ to 5 and reads more.
        for (;;) {
            if (const void* nl = std::memchr(buf_ + scan_, '\n', filled_ - scan_)) {
                const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_);
                std::string_view line(buf_ + start_, end - start_);
                start_ = scan_ = end + 1;
                return line;
            }
            // Remembers how far the search got, so a line of many megabytes that arrives in pieces
            // is searched once and not from its beginning after each read.
            scan_ = filled_;
            if (!fill()) {
                // At end of output, leftover bytes count as a last line even without a line feed;
                // nothing is returned when no bytes are left.
                if (start_ == filled_) return std::nullopt;
                std::string_view line(buf_ + start_, filled_ - start_);
                start_ = scan_ = filled_;
                return line;
            }
        }
    }

    // For answers that must come: end of output is fatal here. The view has the same short life as
    // that of read_line, so a caller that reads again must copy it first.
    std::string_view expect_line(const char* what) {
        auto line = read_line();
        if (!line) fatal("%s: the child closed its output", what);
        return *line;
    }

    // Waits for the exit; the exit status, or -1 after a signal.
    int wait() {
        // Call close_input first for a child that runs until end of input; otherwise both
        // processes wait for each other.
        int status = 0;
        rusage usage{};
        // wait4 is used because it also returns the resource usage of this one child. A signal
        // that interrupts the wait just starts it again.
        while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        // From here on the process id may be given to another process, so the destructor must not
        // signal it.
        reaped_ = true;
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        cpu_seconds_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // User and system time of the whole life of the child, once it has been waited for.
    double cpu_seconds() const { return cpu_seconds_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int to_child_ = -1;
    int from_child_ = -1;
    // Comes from realloc and is released with free, or handed back to shared_buffer if
    // owns_shared_ is set.
    char* buf_ = nullptr;
    bool owns_shared_ = false;
    double cpu_seconds_ = 0;
    // Offsets and not pointers, so they stay valid when realloc moves the buffer.
    std::size_t cap_ = 0, start_ = 0, scan_ = 0, filled_ = 0;

    // Reads more output; false at end of output.
    bool fill() {
        // With everything consumed, the offsets go back to 0 and no byte is copied. Otherwise the
        // unread rest is moved only once the consumed part fills at least half of the buffer, so a
        // move never copies more bytes than were consumed before it. Either way the views handed
        // out earlier become invalid.
        if (start_ > 0 && start_ == filled_) {
            start_ = scan_ = filled_ = 0;
        } else if (start_ > 0 && start_ >= cap_ / 2) {
            std::memmove(buf_, buf_ + start_, filled_ - start_);
            filled_ -= start_;
            // The searched part moves along with the data; leaving scan_ alone would skip bytes
            // that have not been searched for a line feed.
            scan_ -= start_;
            start_ = 0;
        }
        // The least free room for a read, so that a large response is not fetched in tiny pieces
        // near the end of the buffer.
        constexpr std::size_t CHUNK = 256 * 1024;
        if (cap_ - filled_ < CHUNK) {
            // Doubling keeps the total copying proportional to the length of the line. From empty,
            // max(0, 0 + 262144) gives 262144 bytes; with 100000 of them filled the free room is
            // below CHUNK, and max(524288, 362144) gives 524288.
            cap_ = std::max(cap_ * 2, filled_ + CHUNK);
            buf_ = static_cast<char*>(std::realloc(buf_, cap_));
            if (buf_ == nullptr) fatal("out of memory");
        }
        for (;;) {
            const ssize_t n = ::read(from_child_, buf_ + filled_, cap_ - filled_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fatal("reading from the child failed: %s", std::strerror(errno));
            filled_ += static_cast<std::size_t>(n);
            // A read of 0 bytes means that the write end is closed. The bytes already buffered
            // remain for read_line to return.
            return n > 0;
        }
    }
};

// A field of /proc/<pid>/status in MB ("VmRSS", "VmHWM"); the kernel reports kB.
double proc_status_mb(pid_t pid, std::string_view field) {
    // The process must still be running, so callers ask before they close its input.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon must follow directly, so that a field name does not match a longer one that
        // begins the same way.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            // strtod skips the blanks before the number and stops at the unit. A line with 8000 kB
            // becomes 8000 x 1024 / 1e6 = 8.192 MB.
            return std::strtod(line.c_str() + field.size() + 1, nullptr) * 1024.0 / MB;
        }
    }
    fatal("no %.*s for process %d", static_cast<int>(field.size()), field.data(), static_cast<int>(pid));
}

// The shared libraries mapped into a process whose path contains `part`, each once.
std::vector<std::string> mapped_libraries(pid_t pid, std::string_view part) {
    // A library has one line in maps for each mapped segment, so the paths are compared with those
    // already found: three segments of one libcurl file count once. If the file cannot be read,
    // the result is empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        // The path runs from the first slash to the end of the line. Lines without one, such as
        // anonymous memory, are passed over.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        if (path.find(part) != std::string::npos && std::find(found.begin(), found.end(), path) == found.end())
            found.push_back(path);
    }
    return found;
}

// ---- the demo daemon --------------------------------------------------------------

int free_loopback_port() {
    // Binding with port 0 lets the kernel choose a free port, and getsockname then tells which
    // one. The socket is closed so that the daemon can bind the port itself.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fatal("cannot find a free loopback port");
    ::close(s);
    return ntohs(a.sin_port);
}

// Tries a real connection and drops it at once. A refused connection means that nothing listens
// yet, which is the normal answer while the daemon starts.
bool port_answers(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    return ok;
}

// A demo daemon on a free port, stopped with SIGTERM when it goes out of scope.
class DemoDaemon {
public:
    // Returns once the port accepts connections, so callers can send requests straight away. A
    // size of 0 leaves out the synthetic transcript option.
    DemoDaemon(const Options& o, double synthetic_mb) : port_(free_loopback_port()) {
        std::vector<std::string> argv{o.daemon, "--port", std::to_string(port_)};
        if (synthetic_mb > 0) {
            argv.push_back("--synthetic-transcript-mb");
            std::ostringstream mb;
            // The stream writes a size in short form, 16 as "16" and 0.5 as "0.5", where
            // std::to_string would add six decimals.
            mb << synthetic_mb;
            argv.push_back(mb.str());
        }
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The daemon gets the full environment of this process, unlike the children made by Child,
        // and its path is not searched for in PATH.
        const int rc = ::posix_spawn(&pid_, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
        if (rc != 0) fatal("cannot start %s: %s", argv[0].c_str(), std::strerror(rc));
        // Registered before the wait below, because a timeout there calls fatal, which must find
        // the daemon in the list to stop it.
        daemons_running.push_back(pid_);
        const auto t0 = Clock::now();
        // Polls every 20 ms for up to 300 seconds. The waitpid without blocking notices a daemon
        // that exits early, so the loop does not run out the full time for it.
        while (!port_answers(port_)) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) fatal("the demo daemon exited at start-up");
            if (seconds_since(t0) > 300) fatal("the demo daemon did not start listening");
            ::usleep(20'000);
        }
    }
    ~DemoDaemon() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Removed once reaped, so that a later fatal does not signal a process id that may belong
        // to another process by then.
        std::erase(daemons_running, pid_);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/rpc-json"; }

private:
    int port_;
    pid_t pid_ = -1;
};

// ---- messages ------------------------------------------------------------------------

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"process_bench","version":"1"}}})"
    "\n";

// Joins text without escaping, so method must need no escaping and params must already be JSON.
// request(7, "ping") gives {"jsonrpc":"2.0","id":7,"method":"ping"} and a line feed, which ends
// the message; empty params leave the member out.
std::string request(long id, std::string_view method, std::string_view params = {}) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + '"';
    if (!params.empty()) line += ",\"params\":" + std::string(params);
    return line + "}\n";
}

// INITIALIZE uses id 0, so callers number their tool calls from 1. arguments is inserted as JSON
// text and must be an object.
std::string tool_call(long id, std::string_view name, std::string_view arguments = "{}") {
    return request(id, "tools/call", R"({"name":")" + std::string(name) + R"(","arguments":)" + std::string(arguments) + "}");
}

// Shows at most 300 bytes, since the line may be a result of many megabytes. The explicit length
// is needed because a string_view does not end in a null byte.
void require(bool ok, const char* what, std::string_view line) {
    if (!ok) fatal("%s: unexpected answer %.*s", what, static_cast<int>(std::min<std::size_t>(line.size(), 300)), line.data());
}

// ---- the report ------------------------------------------------------------------------

struct Row {
    // Holds finished text, so targets are compared before a row is built. item must be a number in
    // text form, as main sorts by its integer value; an empty verdict marks a row for information.
    std::string item, figure, value, floor, ratio, target, verdict;
};

std::vector<Row> rows;

// The result is cut at 255 characters, which matters for rows with long lists of names or paths.
std::string fmt(const char* format, ...) {
    char buf[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// main counts misses by comparing with the text "MISSED", so the two must change together.
const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Flushed row by row, so that progress shows during a long run even when the output goes to a pipe
// or a file.
void add(Row row) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.item.c_str(), row.figure.c_str(), row.value.c_str(),
                row.floor.c_str(), row.ratio.c_str(), row.target.c_str(), row.verdict.c_str());
    std::fflush(stdout);
    rows.push_back(std::move(row));
}

// ---- 1 and 6: start-up, idle ------------------------------------------------------------

// Spawn, write initialize, read the response: seconds.
double start_once(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool is_gateway) {
    // The clock starts before the Child is built, so creating the pipes and spawning count, and it
    // stops at the answer, so the checks and the exit do not.
    const auto t0 = Clock::now();
    Child c(argv, env);
    c.write_all(INITIALIZE);
    std::string_view line = c.expect_line("start-up");
    const double s = seconds_since(t0);
    // The line echo sends the request itself back, so the content is checked for the gateway
    // alone.
    if (is_gateway) require(line.find("\"serverInfo\"") != std::string_view::npos, "initialize", line);
    c.close_input();
    if (c.wait() != 0) fatal("start-up: the child did not exit with 0");
    return s;
}

// Spawn with --version, read the line, wait for the exit: seconds.
double version_once(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Here the clock runs until the process has been reaped, so its exit is part of the figure.
    const auto t0 = Clock::now();
    Child c(argv, env);
    std::string_view line = c.expect_line("--version");
    require(line.starts_with("kavra-mcp "), "--version", line);
    if (c.wait() != 0) fatal("--version did not exit with 0");
    return seconds_since(t0);
}

double bench_startup(const Options& o, const Plan& plan) {
    const auto env = child_environment({});
    const std::vector<std::string> echo{o.echo}, gateway_argv{o.gateway}, version_argv{o.gateway, "--version"};
    std::vector<double> floor, gateway, version;
    for (int i = 0; i < plan.startup_reps; ++i) {
        floor.push_back(start_once(echo, env, false));
        gateway.push_back(start_once(gateway_argv, env, true));
        version.push_back(version_once(version_argv, env));
    }
    // Medians are in seconds; the factor turns them into milliseconds for the table.
    const double f = median(floor) * 1e3, g = median(gateway) * 1e3, v = median(version) * 1e3;
    add({"1", "start-up: spawn, initialize, response", fmt("%.2f ms", g), fmt("%.2f ms (line echo)", f), fmt("%.2fx", g / f),
         fmt("<= %.1fx", STARTUP_TARGET), verdict(g <= STARTUP_TARGET * f)});
    // The floor is the echo's time to its answer, while the --version figure runs to the exit of
    // the process.
    add({"6", "--version: spawn to exit", fmt("%.2f ms", v), fmt("%.2f ms (echo start-up)", f), fmt("%.2fx", v / f),
         fmt("<= %.1fx", VERSION_TARGET), verdict(v <= VERSION_TARGET * f)});
    return f;
}

void bench_idle(const Options& o, const Plan& plan) {
    std::vector<double> rss, hwm;
    std::size_t curl_at_idle = 0;
    for (int i = 0; i < plan.idle_reps; ++i) {
        Child c({o.gateway});
        c.write_all(INITIALIZE);
        c.expect_line("idle");
        // Read after the answer, when initialisation is done and the gateway is waiting for its
        // next line.
        rss.push_back(proc_status_mb(c.pid(), "VmRSS"));
        hwm.push_back(proc_status_mb(c.pid(), "VmHWM"));
        // Keeps the largest count of the runs, so a single run with libcurl mapped is enough to
        // miss the target of 0.
        curl_at_idle = std::max(curl_at_idle, mapped_libraries(c.pid(), "libcurl").size());
        c.close_input();
        c.wait();
    }
    const double r = median(rss);
    add({"6", "idle RSS after initialize", fmt("%.2f MB (peak %.2f MB)", r, median(hwm)), "", "", fmt("<= %.0f MB", IDLE_RSS_MB),
         verdict(r <= IDLE_RSS_MB)});
    add({"1", "libcurl mapped after initialize", fmt("%zu", curl_at_idle), "", "", "0 (opened at the first daemon call)",
         verdict(curl_at_idle == 0)});
}

// What linking libcurl would cost every start: spawn to exit of a program that links it
// (bench_curl_post, which exits at once without arguments) against the line echo with
// its input closed at once.
void bench_link_cost(const Options& o, const Plan& plan) {
    const auto env = child_environment({});
    // The exit status is ignored, because a program started without its arguments may well report
    // failure; quiet keeps what it says about that off the terminal. read_line waits for the first
    // output or its end.
    auto spawn_to_exit = [&](const std::string& program) {
        const auto t0 = Clock::now();
        Child c({program}, env, true);
        c.close_input();
        c.read_line();
        c.wait();
        return seconds_since(t0);
    };
    std::vector<double> plain, curl;
    for (int i = 0; i < plan.startup_reps; ++i) {
        plain.push_back(spawn_to_exit(o.echo));
        curl.push_back(spawn_to_exit(o.curl_post));
    }
    const double p = median(plain) * 1e3, c = median(curl) * 1e3;
    // Shows the difference and not a ratio: 1.00 ms against 3.50 ms reads +2.50 ms. There is no
    // target, so the verdict stays empty.
    add({"1", "spawn to exit of a program linking libcurl", fmt("%.2f ms", c), fmt("%.2f ms (line echo)", p),
         fmt("+%.2f ms", c - p), "kept off start-up", ""});
}

// ---- 2 and 3: round trips ------------------------------------------------------------------

// Seconds per round trip over `count` sequential requests made by make(i).
double sequential(const std::string& program, int count, const std::function<std::string(long)>& make,
                  const std::function<void(std::string_view)>& check) {
    // All requests are built before the clock starts, so the cost of formatting them is not
    // charged to the program measured.
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (long i = 1; i <= count; ++i) lines.push_back(make(i));
    // The child is not warmed up, so what remains of its start-up falls into the first round trip
    // and is spread over all of them.
    Child c({program});
    std::string_view last;
    const auto t0 = Clock::now();
    for (const std::string& line : lines) {
        c.write_all(line);
        last = c.expect_line("round trip");
    }
    // For example, 20000 round trips in 0.4 s give 0.00002 s each, shown as 20.0 us.
    const double s = seconds_since(t0) / count;
    // Runs outside the timed part and looks at the last answer alone. It must come before c is
    // destroyed, as last points into its buffer.
    if (check) check(last);
    c.close_input();
    c.wait();
    return s;
}

// Messages per second with all `count` pings written at once.
double pipelined(const std::string& program, int count, bool is_gateway) {
    std::string all;
    for (long i = 1; i <= count; ++i) all += request(i, "ping");
    Child c({program});
    std::string last;
    const auto t0 = Clock::now();
    // Writing and reading must overlap. With one thread, the child would fill its output pipe,
    // stop reading its input, and leave both processes blocked. The thread uses the input side of
    // c and the loop below the output side, so they share no field and need no lock.
    std::thread writer([&] {
        c.write_all(all);
        c.close_input();
    });
    for (int i = 0; i < count; ++i) {
        std::string_view line = c.expect_line("pipelined");
        if (i + 1 == count) last = line;
    }
    const double s = seconds_since(t0);
    writer.join();
    // Ids run from 1 to count, so the last of count answers must carry count. The comparison is
    // with the exact text, including the order of the members.
    if (is_gateway) require(last == R"({"id":)" + std::to_string(count) + R"(,"jsonrpc":"2.0","result":{}})", "pipelined ping", last);
    c.wait();
    return count / s;
}

void bench_round_trips(const Options& o, const Plan& plan) {
    auto ping = [](long i) { return request(i, "ping"); };
    const long n = plan.round_trips;
    // The same idea as in pipelined: after n requests numbered from 1, the last answer must have
    // id n.
    auto pong = [n](std::string_view last) {
        require(last == R"({"id":)" + std::to_string(n) + R"(,"jsonrpc":"2.0","result":{}})", "ping", last);
    };
    std::vector<double> floor, gateway;
    for (int r = 0; r < plan.round_trip_runs; ++r) {
        // nullptr becomes an empty std::function, so sequential skips the check; the echo has no
        // result to look at.
        floor.push_back(sequential(o.echo, plan.round_trips, ping, nullptr));
        gateway.push_back(sequential(o.gateway, plan.round_trips, ping, pong));
    }
    const double f = median(floor) * 1e6, g = median(gateway) * 1e6;
    add({"2", fmt("ping round trip (%d sequential)", plan.round_trips), fmt("%.1f us", g), fmt("%.1f us (line echo)", f),
         fmt("%.2fx", g / f), fmt("<= %.1fx", ROUND_TRIP_TARGET), verdict(g <= ROUND_TRIP_TARGET * f)});

    std::vector<double> floor_rate, gateway_rate;
    for (int r = 0; r < plan.pipelined_runs; ++r) {
        floor_rate.push_back(pipelined(o.echo, plan.pipelined_messages, false));
        gateway_rate.push_back(pipelined(o.gateway, plan.pipelined_messages, true));
    }
    const double fr = median(floor_rate), gr = median(gateway_rate);
    // A rate is better when higher, so the target is a lower bound: with an echo at 1000000 msg/s
    // the gateway needs at least 500000.
    add({"2", fmt("ping pipelined (%d written at once)", plan.pipelined_messages), fmt("%.0f msg/s", gr),
         fmt("%.0f msg/s (line echo)", fr), fmt("%.2fx", gr / fr), fmt(">= %.1fx", PIPELINED_TARGET),
         verdict(gr >= PIPELINED_TARGET * fr)});
}

// Against gateway pings measured in alternation with it, not the ping figure above, so
// that both sides of the ratio see the same moment of the machine.
void bench_tools_list(const Options& o, const Plan& plan) {
    auto list = [](long i) { return request(i, "tools/list"); };
    auto ping = [](long i) { return request(i, "ping"); };
    // Asks for at least one tool in the list, so an empty list or an error does not pass as a fast
    // answer.
    auto check = [](std::string_view last) { require(last.find(R"("result":{"tools":[{)") != std::string_view::npos, "tools/list", last); };
    std::vector<double> pings, lists;
    for (int r = 0; r < plan.tools_list_runs; ++r) {
        pings.push_back(sequential(o.gateway, plan.tools_list_round_trips, ping, nullptr));
        lists.push_back(sequential(o.gateway, plan.tools_list_round_trips, list, check));
    }
    const double p = median(pings) * 1e6, g = median(lists) * 1e6;
    add({"3", fmt("tools/list round trip (%d sequential)", plan.tools_list_round_trips), fmt("%.1f us", g),
         fmt("%.1f us (gateway ping)", p), fmt("%.2fx", g / p), fmt("<= %.1fx", TOOLS_LIST_TARGET),
         verdict(g <= TOOLS_LIST_TARGET * p)});
}

// ---- 4: tool call through the demo daemon ---------------------------------------------------

struct CurlRun {
    // The sum that the client reports for its requests, turned into seconds; its start-up is left
    // out, unlike in cpu_s.
    double total_s = 0;
    double cpu_s = 0;  // of the whole client process
    long requests = 0;
    std::size_t bytes = 0;
};

// bench_curl_post: COUNT POSTs of METHOD with PARAMS; SAVE receives the last reply body.
CurlRun curl_post(const Options& o, const DemoDaemon& d, std::string_view method, std::string_view params, int count,
                  const std::string& save = {}) {
    std::vector<std::string> argv{o.curl_post, d.url(), std::string(method), std::string(params), std::to_string(count)};
    if (!save.empty()) argv.push_back(save);
    Child c(argv);
    c.close_input();
    // Copied into a string because sscanf needs a null-terminated text.
    std::string line(c.expect_line("bench_curl_post"));
    if (c.wait() != 0) fatal("bench_curl_post failed");
    CurlRun run;
    long long total = 0, median_ns = 0;
    // All four numbers must be read, in this order, or the run ends with the client's own line as
    // the message.
    if (std::sscanf(line.c_str(), "requests %ld total_ns %lld median_ns %lld bytes %zu", &run.requests, &total, &median_ns,
                    &run.bytes) != 4)
        fatal("bench_curl_post said: %s", line.c_str());
    run.total_s = static_cast<double>(total) / 1e9;
    // Valid because wait has already collected the usage of the client.
    run.cpu_s = c.cpu_seconds();
    return run;
}

std::vector<std::string> gateway_env(const DemoDaemon& d) {
    return child_environment({"KAVRA_DAEMON_PORT=" + std::to_string(d.port())});
}

void bench_tool_call(const Options& o, const Plan& plan) {
    // Serves both parts of this benchmark and is stopped when the function returns.
    DemoDaemon daemon(o, 0);
    const auto env = gateway_env(daemon);
    // Looks at the text and at the error flag, since a call that fails quickly would otherwise
    // pass for a fast one.
    auto status_ok = [](std::string_view line) {
        require(line.find(R"("text":"kavra_status returned status ready.")") != std::string_view::npos &&
                    line.find(R"("isError":false)") != std::string_view::npos,
                "kavra_status", line);
    };

    // The first daemon call of a process opens libcurl; later calls do not.
    std::vector<double> first, second;
    std::vector<std::string> curl_libraries;
    // Each repetition needs a new process, because a process has just one first call.
    for (int i = 0; i < plan.first_call_reps; ++i) {
        Child c({o.gateway}, env);
        c.write_all(INITIALIZE);
        c.expect_line("initialize");
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            c.write_all(tool_call(k + 1, "kavra_status"));
            status_ok(c.expect_line("kavra_status"));
            (k == 0 ? first : second).push_back(seconds_since(t0));
        }
        // Read while the gateway still runs, as its maps vanish with it. The list of the last
        // repetition is the one reported.
        curl_libraries = mapped_libraries(c.pid(), "libcurl");
        c.close_input();
        c.wait();
    }

    std::vector<double> floor, gateway, floor_cpu, gateway_cpu;
    for (int r = 0; r < plan.tool_call_runs; ++r) {
        // Client and gateway make the same number of calls to the same daemon, one after the other
        // in each run.
        const CurlRun run = curl_post(o, daemon, "system.get_status", "{}", plan.tool_calls);
        floor.push_back(run.total_s / static_cast<double>(run.requests));
        floor_cpu.push_back(run.cpu_s / static_cast<double>(run.requests));

        Child c({o.gateway}, env);
        c.write_all(INITIALIZE);
        c.expect_line("initialize");
        c.write_all(tool_call(1, "kavra_status"));  // loads libcurl, not timed
        status_ok(c.expect_line("kavra_status"));
        std::vector<std::string> lines;
        // Id 1 went to the untimed call, so these run from 2 to tool_calls + 1, which makes
        // tool_calls lines.
        for (long i = 2; i < plan.tool_calls + 2; ++i) lines.push_back(tool_call(i, "kavra_status"));
        const auto t0 = Clock::now();
        for (const std::string& line : lines) {
            c.write_all(line);
            status_ok(c.expect_line("kavra_status"));
        }
        gateway.push_back(seconds_since(t0) / plan.tool_calls);
        c.close_input();
        c.wait();
        // Read after wait, since the usage is not known before. The untimed call is in the total
        // but not in the divisor.
        gateway_cpu.push_back(c.cpu_seconds() / plan.tool_calls);
    }
    const double f = median(floor) * 1e6, g = median(gateway) * 1e6;
    const double fc = median(floor_cpu) * 1e6, gc = median(gateway_cpu) * 1e6;
    add({"4", fmt("tools/call kavra_status (%d sequential)", plan.tool_calls), fmt("%.1f us", g),
         fmt("%.1f us (libcurl POST)", f), fmt("%.2fx", g / f), fmt("<= %.2fx", TOOL_CALL_TARGET),
         verdict(g <= TOOL_CALL_TARGET * f)});
    // CPU time does not stretch with the load of the machine as waiting does; both
    // processes include their start-up and one untimed call.
    add({"4", "tools/call kavra_status: CPU per call, whole process", fmt("%.1f us", gc), fmt("%.1f us (libcurl POST)", fc),
         fmt("%.2fx", gc / fc), "(no target)", ""});
    const double f1 = median(first) * 1e3, f2 = median(second) * 1e3;
    add({"1", "first daemon call of a process (opens libcurl)", fmt("%.2f ms", f1), fmt("%.2f ms (second call)", f2),
         fmt("+%.2f ms", f1 - f2), "paid by the first call", ""});
    std::string names;
    // Cuts each path to its file name: "/usr/lib/libcurl.so.4" gives "libcurl.so.4". The paths
    // from mapped_libraries start at a slash, so rfind finds one.
    for (const std::string& l : curl_libraries) names += (names.empty() ? "" : ", ") + l.substr(l.rfind('/') + 1);
    // None would mean that the calls did not load a library with libcurl in its path; two would
    // mean that separate copies are mapped in one process.
    add({"1", "HTTP stacks mapped after daemon calls", fmt("%zu (%s)", curl_libraries.size(), names.c_str()), "", "", "1",
         verdict(curl_libraries.size() == 1)});
}

// ---- 5 and 7: large results ---------------------------------------------------------------------

struct LargeFigure {
    double mb = 0;           // the daemon's reply, in MB
    double seconds = 0;      // median, request written to response read
    double cpu_seconds = 0;  // median CPU time of the whole gateway process
    double peak_mb = 0;      // largest VmHWM over the runs
    double response_mb = 0;  // the gateway's response line
};

// seconds counts only while failure is empty; otherwise the text of failure takes the place of the
// floor in the table.
struct NodeFloor {
    double seconds = 0;  // median of JSON.parse + JSON.stringify
    std::string failure;
};

NodeFloor node_round_trip(const Options& o, const std::string& file, int reps) {
    NodeFloor floor;
    Child c({o.node, KAVRA_BENCH_DIR "/node_floor.mjs", file, std::to_string(reps)});
    c.close_input();
    auto line = c.read_line();
    std::string text = line ? std::string(*line) : std::string();
    // A script that fails or prints nothing costs the comparison, not the run: the gateway's
    // figures are still reported, marked "no floor".
    if (c.wait() != 0 || text.empty()) {
        floor.failure = "node did not run";
        return floor;
    }
    // {"bytes":N,"outBytes":M,"parseNs":[...],"stringifyNs":[...],"roundTripNs":[...]}
    const std::size_t at = text.find("\"roundTripNs\":[");
    if (at == std::string::npos) {
        floor.failure = "node gave no samples";
        return floor;
    }
    std::vector<double> ns;
    // 15 is the length of the text searched for, so p starts at the first number after the
    // bracket.
    const char* p = text.c_str() + at + 15;
    // strtod leaves end behind the number and the comma is stepped over: "120,130]" gives 120 and
    // 130 and stops at the bracket.
    while (*p != ']' && *p != '\0') {
        char* end = nullptr;
        ns.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
    }
    floor.seconds = median(ns) / 1e9;
    return floor;
}

LargeFigure large_runs(const Options& o, const DemoDaemon& d, int reps, double reply_mb, const std::string& line,
                       const std::function<void(std::string_view)>& check) {
    // Each repetition starts a new gateway, so that the peak memory and CPU time belong to a
    // single large result and not to those before it.
    const auto env = gateway_env(d);
    std::vector<double> times, cpu;
    LargeFigure fig;
    fig.mb = reply_mb;
    for (int i = 0; i < reps; ++i) {
        Child c({o.gateway}, env);
        c.write_all(INITIALIZE);
        c.expect_line("initialize");
        c.write_all(tool_call(1, "kavra_status"));  // loads libcurl, not timed
        c.expect_line("kavra_status");
        const auto t0 = Clock::now();
        c.write_all(line);
        std::string_view response = c.expect_line("large result");
        // Taken before the response is checked or measured, so that this process's own work is not
        // counted.
        times.push_back(seconds_since(t0));
        check(response);
        fig.response_mb = static_cast<double>(response.size()) / MB;
        // The high-water mark is read before the input is closed, while the process still exists.
        // The largest of the runs is kept and not the median, as the target is a limit.
        fig.peak_mb = std::max(fig.peak_mb, proc_status_mb(c.pid(), "VmHWM"));
        c.close_input();
        if (c.wait() != 0) fatal("the gateway did not exit with 0 after a large result");
        // Covers the whole life of the gateway, with start-up and the untimed call; in growth_rows
        // that fixed part goes into the intercept.
        cpu.push_back(c.cpu_seconds());
    }
    fig.seconds = median(times);
    fig.cpu_seconds = median(cpu);
    return fig;
}

struct LinearFit {
    double slope = 0, intercept = 0, r2 = 0;
};

// Least squares from running sums. For x = {1, 2, 3} and y = {3, 5, 7}, d is 3 x 14 - 36 = 6, the
// slope (3 x 34 - 6 x 15) / 6 = 2, the intercept (15 - 2 x 6) / 3 = 1, and R^2 is 1. x and y must
// have the same length.
LinearFit fit(const std::vector<double>& x, const std::vector<double>& y) {
    LinearFit f;
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    // One point, or points that all share one x, determine no line; the zeros of the default are
    // returned instead of dividing by 0.
    if (x.size() < 2 || d == 0) return f;
    f.slope = (n * sxy - sx * sy) / d;
    f.intercept = (sy - f.slope * sx) / n;
    double ss_res = 0, ss_tot = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double e = y[i] - (f.slope * x[i] + f.intercept);
        ss_res += e * e;
        ss_tot += (y[i] - sy / n) * (y[i] - sy / n);
    }
    // If all y are equal there is no variation to explain, and the flat line counts as a full fit.
    f.r2 = ss_tot > 0 ? 1 - ss_res / ss_tot : 1;
    return f;
}

void growth_rows(const char* kind, const std::vector<LargeFigure>& figs) {
    // A single size has no growth. Two sizes give a fitted line but no verdict, which needs two
    // steps to compare.
    if (figs.size() < 2) return;
    std::vector<double> x, t, c, m;
    for (const LargeFigure& f : figs) {
        x.push_back(f.mb);
        t.push_back(f.seconds * 1e3);
        c.push_back(f.cpu_seconds * 1e3);
        m.push_back(f.peak_mb);
    }
    const LinearFit ft = fit(x, t), fc = fit(x, c), fm = fit(x, m);
    // Linear growth: the cost of one more MB between the two largest sizes is about the
    // cost of one more MB between the two before.
    const std::size_t n = figs.size();
    // Differences cancel the fixed cost of a process, which would distort a plain cost per MB at
    // small sizes. With sizes 1, 16, 64 and times 10, 160, 880 ms, the steps cost 150 / 15 = 10
    // and 720 / 48 = 15 ms per MB; the ratio 1.5 is above 1.25 and misses. Neighbouring sizes must
    // differ.
    auto marginal = [&](const std::vector<double>& y, std::size_t i) { return (y[i] - y[i - 1]) / (x[i] - x[i - 1]); };
    const bool three = n >= 3;
    const double time_growth = three ? marginal(t, n - 1) / marginal(t, n - 2) : 1;
    const double cpu_growth = three ? marginal(c, n - 1) / marginal(c, n - 2) : 1;
    const double mem_growth = three ? marginal(m, n - 1) / marginal(m, n - 2) : 1;
    const std::string span = three ? fmt("per MB over %.0f-%.0f vs %.0f-%.0f MB", x[n - 2], x[n - 1], x[n - 3], x[n - 2]) : "";
    add({"7", fmt("%s time (wall)", kind), fmt("%.2f ms/MB + %.1f ms (R^2 %.4f)", ft.slope, ft.intercept, ft.r2), "",
         three ? fmt("%.2f %s", time_growth, span.c_str()) : "", fmt("linear (<= %.2f)", LINEAR_TOLERANCE),
         three ? verdict(time_growth <= LINEAR_TOLERANCE) : "needs 3 sizes"});
    add({"7", fmt("%s CPU time of the process", kind),
         fmt("%.2f ms/MB + %.1f ms (R^2 %.4f)", fc.slope, fc.intercept, fc.r2), "",
         three ? fmt("%.2f %s", cpu_growth, span.c_str()) : "", fmt("linear (<= %.2f)", LINEAR_TOLERANCE),
         three ? verdict(cpu_growth <= LINEAR_TOLERANCE) : "needs 3 sizes"});
    add({"7", fmt("%s peak RSS", kind), fmt("%.2f MB/MB + %.1f MB (R^2 %.4f)", fm.slope, fm.intercept, fm.r2), "",
         three ? fmt("%.2f %s", mem_growth, span.c_str()) : "", fmt("linear (<= %.2f)", LINEAR_TOLERANCE),
         three ? verdict(mem_growth <= LINEAR_TOLERANCE) : "needs 3 sizes"});
}

void bench_large(const Options& o, const Plan& plan) {
    std::vector<LargeFigure> tool_figs, resource_figs;
    // Both requests use id 2, after 0 for initialize and 1 for the untimed call in large_runs; the
    // expected answers below begin with that id.
    const std::string tool_line = tool_call(2, "kavra_get_video_transcript", R"({"videoId":"synthetic"})");
    const std::string resource_line = request(2, "resources/read", R"({"uri":"kavra://videos/synthetic/transcript"})");
    // Compares the beginning of the response, which shows success without searching megabytes of
    // text.
    auto tool_ok = [](std::string_view r) {
        require(r.starts_with(R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"kavra_get_video_transcript returned status ready.")"),
                "kavra_get_video_transcript", r);
    };
    auto resource_ok = [](std::string_view r) {
        require(r.starts_with(R"({"id":2,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"application/json","text":"Kavra transcript for video synthetic\n\n{)"),
                "resources/read", r);
    };
    // An unset and an empty TMPDIR both lead to /tmp. The process id in the file name keeps two
    // benchmarks running at once from overwriting each other's reply.
    const char* tmpdir = std::getenv("TMPDIR");
    for (double size : o.sizes_mb) {
        DemoDaemon daemon(o, size);
        // The daemon's reply, byte for byte, for Node; and its size.
        const std::string file = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kavra-bench-reply-" +
                                 std::to_string(::getpid()) + ".json";
        // Asks the daemon directly, without the gateway. The size of this reply, not the size
        // asked for, is used in all rates and limits below.
        const CurlRun fetched = curl_post(o, daemon, "db.get_video_transcript", R"({"layer":"search","videoId":"synthetic"})", 1, file);
        const double reply_mb = static_cast<double>(fetched.bytes) / MB;
        // Must finish before the file is removed on the next line.
        const NodeFloor node = node_round_trip(o, file, plan.node_reps(size));
        ::unlink(file.c_str());
        const double node_rate = node.failure.empty() ? reply_mb / node.seconds : 0;

        const LargeFigure tool = large_runs(o, daemon, plan.large_reps(size), reply_mb, tool_line, tool_ok);
        const LargeFigure resource = large_runs(o, daemon, plan.large_reps(size), reply_mb, resource_line, resource_ok);
        for (const auto& [kind, fig] : {std::pair{"tools/call transcript", tool}, std::pair{"resources/read transcript", resource}}) {
            // Divides by the size of the daemon's reply and not of the gateway's longer or shorter
            // response, so that the rate compares with Node working on the same bytes.
            const double rate = fig.mb / fig.seconds;
            const std::string floor = node.failure.empty() ? fmt("%.1f MB/s (Node parse+stringify)", node_rate) : node.failure;
            add({"5", fmt("%s, %.1f MB result (%.1f MB response)", kind, fig.mb, fig.response_mb),
                 fmt("%.1f MB/s (%.0f ms)", rate, fig.seconds * 1e3), floor,
                 node.failure.empty() ? fmt("%.2fx", rate / node_rate) : "", fmt(">= %.1fx", LARGE_THROUGHPUT_TARGET),
                 node.failure.empty() ? verdict(rate >= LARGE_THROUGHPUT_TARGET * node_rate) : "no floor"});
            // A 16 MB reply allows 3 x 16 + 8 = 56 MB. The fixed part leaves room for the process
            // itself, which would dominate at small sizes.
            const double limit = PEAK_RSS_FACTOR * fig.mb + PEAK_RSS_SLACK_MB;
            add({"5", fmt("%s, %.1f MB result: peak RSS", kind, fig.mb), fmt("%.1f MB", fig.peak_mb), "",
                 fmt("%.2fx result", fig.peak_mb / fig.mb), fmt("<= %.1f MB", limit), verdict(fig.peak_mb <= limit)});
        }
        tool_figs.push_back(tool);
        resource_figs.push_back(resource);
    }
    growth_rows("tools/call transcript", tool_figs);
    growth_rows("resources/read transcript", resource_figs);
}

// ---- main ------------------------------------------------------------------------------------------

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Matches a name only with an equals sign right after it: for "--sizes=1,16" it returns
        // "1,16", while "--sizes" alone gives nothing and ends at the usage message.
        auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (!a.starts_with(name) || a.size() <= name.size() || a[name.size()] != '=') return std::nullopt;
            return std::string(a.substr(name.size() + 1));
        };
        if (a == "--quick") {
            o.quick = true;
        } else if (auto v = value("--sizes")) {
            // The given list replaces the default. Parts that are not positive numbers are
            // dropped, so "1,x,16" gives 1 and 16; if none remain, the large results are skipped.
            o.sizes_mb.clear();
            std::stringstream in(*v);
            std::string part;
            while (std::getline(in, part, ','))
                if (const double mb = std::atof(part.c_str()); mb > 0) o.sizes_mb.push_back(mb);
        } else if (auto v = value("--out")) {
            o.out = *v;
        } else if (auto v = value("--gateway")) {
            o.gateway = *v;
        } else if (auto v = value("--daemon")) {
            o.daemon = *v;
        } else if (auto v = value("--echo")) {
            o.echo = *v;
        } else if (auto v = value("--curl-post")) {
            o.curl_post = *v;
        } else if (auto v = value("--node")) {
            o.node = *v;
        } else {
            std::fprintf(stderr,
                         "usage: process_bench [--quick] [--sizes=1,16,64] [--out=FILE] [--gateway=PATH] "
                         "[--daemon=PATH] [--echo=PATH] [--curl-post=PATH] [--node=node]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const Options o = parse_options(argc, argv);
    const Plan plan = o.quick ? Plan::quick() : Plan{};
    // Checked before anything is measured, so that a missing program does not end the run halfway.
    // node is not in the list, as it is normally found through PATH.
    for (const std::string& p : {o.gateway, o.daemon, o.echo, o.curl_post}) {
        if (::access(p.c_str(), X_OK) != 0) fatal("%s is not an executable; build it first", p.c_str());
    }

    // Goes out before the first benchmark, because add prints its rows straight below it.
    std::printf("| # | figure | value | floor | ratio | target | |\n|---|---|---|---|---|---|---|\n");
    bench_startup(o, plan);
    bench_link_cost(o, plan);
    bench_idle(o, plan);
    bench_round_trips(o, plan);
    bench_tools_list(o, plan);
    bench_tool_call(o, plan);
    bench_large(o, plan);

    if (!o.out.empty()) {
        // The file lists the rows by item number; the console had them as they came.
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return std::stoi(a.item) < std::stoi(b.item); });
        std::ofstream out(o.out);
        out << "| # | figure | value | floor | ratio | target | |\n|---|---|---|---|---|---|---|\n";
        for (const Row& r : rows)
            out << "| " << r.item << " | " << r.figure << " | " << r.value << " | " << r.floor << " | " << r.ratio << " | "
                << r.target << " | " << r.verdict << " |\n";
        // Also catches a file that could not be opened, since the stream is then already in a
        // failed state.
        if (!out) fatal("cannot write %s", o.out.c_str());
    }
    int missed = 0;
    for (const Row& r : rows) missed += r.verdict == "MISSED";
    std::printf("\n%d of %zu targets missed\n", missed, rows.size());
    // Missed targets do not change the exit status; a failed run exits with 1 and wrong options
    // with 2.
    return 0;
}
