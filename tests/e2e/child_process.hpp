// Starting the programs under test: kavra-mcp with its three standard streams on pipes,
// and the demo daemon as a background server.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace kavra::e2e {

struct ChildLaunch {
    std::string path;
    std::vector<std::string> argv;  // argv[0] included
    std::vector<std::string> env;   // NAME=VALUE
    std::string stdin_data;
    bool close_stdout = false;  // close our read end of its stdout before writing stdin
    std::chrono::milliseconds timeout{60000};
};

struct ChildResult {
    std::string out;
    std::string err;
    bool exited = false;  // false: ended by a signal
    int exit_status = 0;
    int signal = 0;
    bool timed_out = false;  // killed by us after the timeout
    long max_rss_kib = 0;    // peak resident memory, as the system reports it at exit
};

// Runs the child to its end: writes all of stdin (then closes it) while reading stdout
// and stderr, so that no pipe fills up against the other.
std::expected<ChildResult, std::string> run_child(const ChildLaunch& launch);

// The current environment without KAVRA_* and proxy variables, plus `extra`
// (NAME=VALUE, later ones win).
std::vector<std::string> clean_environment(const std::vector<std::string>& extra);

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

private:
    explicit BackgroundProcess(int pid) : pid_(pid) {}
    int pid_ = -1;
};

// A port that nothing listens on for the life of the returned socket (bound, not
// listening).
struct ReservedPort {
    int fd = -1;
    int port = 0;
};
std::expected<ReservedPort, std::string> bind_dead_port();

}  // namespace kavra::e2e
