// Starting the programs under test: kavra-mcp with its three standard streams on pipes,
// either run to its end or driven line by line, and the demo daemon as a background
// server. The end-to-end runner and the whole-process benchmarks share it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::e2e {

// A piece of standard input: its bytes are written once `ready` (asked every few
// milliseconds with how long the piece has waited) yields true; without it at once.
// The pieces go out in order, each after the previous one is written whole.
struct StdinPiece {
    std::function<bool(std::chrono::milliseconds waited)> ready;
    std::string data;
};

struct ChildLaunch {
    std::string path;
    std::vector<std::string> argv;  // argv[0] included
    std::vector<std::string> env;   // NAME=VALUE
    std::vector<StdinPiece> stdin_pieces;  // stdin is closed after the last
    bool close_stdout = false;  // close our read end of its stdout before writing stdin
    std::optional<int> closed_fd;  // 0, 1 or 2: the child starts with that descriptor closed
    std::chrono::milliseconds timeout{60000};
};

// How a child ended.
struct ChildExit {
    bool exited = false;  // false: ended by a signal
    int exit_status = 0;
    int signal = 0;
    double cpu_seconds = 0;  // user and system time of its whole life
};

struct ChildResult : ChildExit {
    std::string out;
    std::string err;
    bool timed_out = false;  // killed by us after the timeout
    long max_rss_kib = 0;    // peak resident memory, sampled while it runs
    // The piece of stdin still waiting for its `ready` when the child ended or was killed.
    std::optional<std::size_t> stdin_waiting;
};

// Runs the child to its end: writes all of stdin, piece after piece (then closes it)
// while reading stdout and stderr, so that no pipe fills up against the other.
std::expected<ChildResult, std::string> run_child(const ChildLaunch& launch);

// The current environment without KAVRA_* and proxy variables, plus `extra`
// (NAME=VALUE, later ones win).
std::vector<std::string> clean_environment(const std::vector<std::string>& extra);

// Where a piped child's output is read into, for one child at a time. A caller that
// starts many children one after another hands each the same buffer: a large answer
// then lands in pages already mapped, so that the time it takes is the child's and not
// this process's first touch of fresh memory.
class LineBuffer {
public:
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer();

private:
    friend class PipedChild;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    bool in_use_ = false;
};

// A child whose standard input and output are pipes that the caller drives: it writes
// requests and reads the answers line by line, as a client of kavra-mcp does. Standard
// error is inherited, or /dev/null when quiet. A child still running when this goes is
// killed.
class PipedChild {
public:
    // argv[0] is looked up in PATH unless it holds a slash.
    static std::expected<PipedChild, std::string> start(const std::vector<std::string>& argv,
                                                        const std::vector<std::string>& env,
                                                        LineBuffer& buffer, bool quiet = false);
    PipedChild(PipedChild&& other) noexcept;
    PipedChild& operator=(PipedChild&&) = delete;
    ~PipedChild();

    int pid() const { return pid_; }
    std::expected<void, std::string> write_all(std::string_view text);
    void close_input();
    // The next line without its line feed, valid until the next read; nothing once the
    // output has ended.
    std::expected<std::optional<std::string_view>, std::string> read_line();
    // Waits for the child to end.
    std::expected<ChildExit, std::string> wait();

private:
    PipedChild(int pid, int to_child, int from_child, LineBuffer& buffer);
    // Reads more output; false at its end.
    std::expected<bool, std::string> fill();

    int pid_ = -1;
    bool reaped_ = false;
    int to_child_ = -1;
    int from_child_ = -1;
    LineBuffer* buffer_ = nullptr;
    std::size_t start_ = 0;   // of the next line
    std::size_t scan_ = 0;    // where the search for its line feed goes on
    std::size_t filled_ = 0;  // bytes read into the buffer
};

// A background server process (the demo daemon).
class BackgroundProcess {
public:
    static std::expected<BackgroundProcess, std::string> start(const std::string& path,
                                                               const std::vector<std::string>& args);
    BackgroundProcess(BackgroundProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    BackgroundProcess& operator=(BackgroundProcess&&) = delete;
    ~BackgroundProcess() { stop(); }

    // Waits until the process has written its port to `port_file` (the demo daemon's
    // --port-file) and yields that port; fails if the process ends first.
    std::expected<int, std::string> wait_for_port_file(const std::string& port_file,
                                                       std::chrono::milliseconds limit);
    void stop();
    int pid() const { return pid_; }

private:
    explicit BackgroundProcess(int pid) : pid_(pid) {}
    int pid_ = -1;
};

// The demo daemon on a loopback port of its own choosing (--port 0), once it listens: it
// writes the port to a file in a scratch folder, which is removed again.
struct ListeningDaemon {
    BackgroundProcess process;
    int port;
};
std::expected<ListeningDaemon, std::string> start_demo_daemon(const std::string& path,
                                                              const std::vector<std::string>& extra_args,
                                                              std::chrono::milliseconds limit);

// A port that nothing listens on for the life of the returned socket (bound, not
// listening).
struct ReservedPort {
    int fd = -1;
    int port = 0;
};
std::expected<ReservedPort, std::string> bind_dead_port();

}  // namespace kavra::e2e
