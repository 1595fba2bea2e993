/*
 * Starts child processes with posix_spawn and supervises them for the end-to-end runner. run_child
 * feeds stdin in pieces and collects both outputs in one poll loop, until the child ends or its
 * time is up. PipedChild exchanges text with a child line by line through a LineBuffer that
 * outlives it, and BackgroundProcess runs a daemon that reports its port in a file. They share the
 * helpers for environment and spawn attributes, and -1 stands for no descriptor or no process. A
 * process id must not be signalled once its process is reaped, which reaped_ and a pid_ of -1 keep
 * track of.
 */
#include "child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kavra::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so it belongs directly after the call that failed.
std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

struct Pipe {
    int read = -1;
    int write = -1;
};

// Both ends are close-on-exec, so a child keeps only the copies that dup2 makes for it, which do
// not inherit the flag. A stray copy of a write end in some child would keep the reader from
// seeing the end of the data.
std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return std::unexpected(os_error("pipe"));
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return Pipe{fds[0], fds[1]};
}

// Resetting the variable makes a second call harmless; otherwise it could close an unrelated file
// that got the same number since.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The result points into the given strings, which must stay alive and unchanged until the spawn
// call returns. The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The KAVRA_ prefix is matched as written, the _proxy ending in either case: HTTP_PROXY is lowered
// to http_proxy and matches.
bool is_cleared_name(std::string_view name) {
    if (name.starts_with("KAVRA_")) return true;
    std::string l(name);
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return l.ends_with("_proxy");
}

// Spawn attributes shared by both kinds of child: default signal dispositions for the
// signals the runner itself ignores, and an empty signal mask, so that the program
// under test starts as it would from a shell.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, so without this reset the child would get a
        // write error where a shell's child would be ended by SIGPIPE.
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t mask;
        sigemptyset(&mask);
        posix_spawnattr_setsigmask(&attr, &mask);
        // The two sets above take effect only when their flags are set.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// exit_status is also 0 for a child ended by a signal, so read exited first. CPU time is user plus
// system time; 2 s and 500000 us count as 2.5.
ChildExit exit_of(int status, const rusage& usage) {
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    ChildExit e;
    e.exited = WIFEXITED(status);
    e.exit_status = e.exited ? WEXITSTATUS(status) : 0;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    e.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return e;
}

std::string exit_text(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

// Starts from the runner's own environment without the cleared names. Entries in extra are not
// filtered, so a caller can set a cleared name on purpose.
std::vector<std::string> clean_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        if (!is_cleared_name(name)) env.emplace_back(entry);
    }
    for (const std::string& entry : extra) {
        std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        // Drops earlier entries of the same name, including ones from extra, so the last one wins
        // and no name set through extra appears twice.
        std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        env.push_back(entry);
    }
    return env;
}

namespace {

// The peak resident memory of a running process (VmHWM of /proc/PID/status), 0 where
// the system does not tell. The peak the system reports at exit is no use: posix_spawn
// runs the child in our memory until exec, so that peak includes ours.
long peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Six is the length of "VmHWM:". atol skips the blanks after it and stops at the unit, so
        // a line with 5120 kB gives 5120.
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace

// Runs in three stages: spawn with three pipes, a poll loop until both outputs are closed or the
// deadline passes, then reaping. A timeout is not an error but a result with timed_out set and the
// output gathered so far.
std::expected<ChildResult, std::string> run_child(const ChildLaunch& launch) {
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err) return std::unexpected(os_error("pipe"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in->read, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write, 1);
    posix_spawn_file_actions_adddup2(&actions, err->write, 2);
    // File actions run in the order they were added, so this closes the descriptor after dup2 has
    // put a pipe there.
    if (launch.closed_fd) posix_spawn_file_actions_addclose(&actions, *launch.closed_fd);
    SpawnAttributes attributes;
    // Copies, because the argument arrays need writable strings and launch is const.
    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> env = launch.env;
    std::vector<char*> argv_p = pointers(argv);
    std::vector<char*> env_p = pointers(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, launch.path.c_str(), &actions, &attributes.attr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    // The runner must drop its copies of the child's ends: as long as it held the write ends
    // itself, reading the outputs would never reach the end.
    close_fd(in->read);
    close_fd(out->write);
    close_fd(err->write);
    if (rc != 0) {
        close_fd(in->write);
        close_fd(out->read);
        close_fd(err->read);
        // posix_spawn returns the error number and need not set errno, hence strerror(rc) and not
        // os_error.
        return std::unexpected("cannot start " + launch.path + ": " + std::strerror(rc));
    }

    ChildResult result;
    // With no reader left, the child's writes to stdout fail, and the loop below waits for stderr
    // alone.
    if (launch.close_stdout) close_fd(out->read);
    ::fcntl(in->write, F_SETFL, ::fcntl(in->write, F_GETFL) | O_NONBLOCK);
    // The piece being written, how much of it is written, and since when it waits.
    const std::vector<StdinPiece>& pieces = launch.stdin_pieces;
    std::size_t piece = 0;
    std::size_t written = 0;
    // Once set, it stays set until the piece is written whole, so p.ready is not asked again for
    // that piece.
    bool piece_ready = false;
    auto piece_since = Clock::now();
    // Moves past pieces that are ready and written whole; closes stdin after the last.
    auto advance = [&] {
        while (in->write >= 0) {
            // Also true at once when there are no pieces, so the child then finds its stdin at the
            // end.
            if (piece == pieces.size()) {
                close_fd(in->write);
                return;
            }
            const StdinPiece& p = pieces[piece];
            if (!piece_ready) {
                auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - piece_since);
                // A piece without a ready function may go immediately.
                piece_ready = !p.ready || p.ready(waited);
                if (!piece_ready) return;
            }
            if (written < p.data.size()) return;
            ++piece;
            written = 0;
            piece_ready = false;
            // The time passed to ready counts from the moment the previous piece was finished.
            piece_since = Clock::now();
        }
    };
    advance();

    const auto deadline = Clock::now() + launch.timeout;
    char buffer[65536];
    while (out->read >= 0 || err->read >= 0) {
        pollfd fds[3];
        int n = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1;
        const bool waiting = in->write >= 0 && !piece_ready;
        // stdin is polled only while a ready piece has bytes left. A pipe with room reports
        // POLLOUT at once, so polling it during a pause would turn the loop into a busy one.
        if (in->write >= 0 && piece_ready) fds[in_slot = n++] = {in->write, POLLOUT, 0};
        if (out->read >= 0) fds[out_slot = n++] = {out->read, POLLIN, 0};
        if (err->read >= 0) fds[err_slot = n++] = {err->read, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        // Woken at least every 50 ms, so that the peak memory is sampled while it runs,
        // and every 2 ms while a piece of stdin waits.
        const long wake_ms = waiting ? 2 : 50;
        // Never sleeps past the deadline: with 30 ms left and a wake time of 50 the wait is 30.
        int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), wake_ms)));
        // The maximum is kept because a process that has ended no longer reports its peak and
        // reads as 0.
        result.max_rss_kib = std::max(result.max_rss_kib, peak_rss_kib(pid));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(os_error("poll"));
        // Any event counts, errors too: the write then fails and ends the writing below.
        if (in_slot >= 0 && fds[in_slot].revents) {
            const std::string& data = pieces[piece].data;
            // The pipe is non-blocking, so this writes what fits and returns to reading the
            // outputs. A blocking write could hang for good against a child that is itself stuck
            // on a full stdout.
            ssize_t w = ::write(in->write, data.data() + written, data.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A child that stops reading (it exited, or closed stdin) ends our writing.
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                close_fd(in->write);
                // With the descriptor closed as well, advance does nothing more and stdin_waiting
                // stays unset.
                piece = pieces.size();
            }
        }
        advance();
        for (auto [slot, fd, text] : {std::tuple{out_slot, &out->read, &result.out},
                                      std::tuple{err_slot, &err->read, &result.err}}) {
            // A hang-up without data also sets revents; read then returns 0 and the descriptor is
            // closed, which is what ends the loop.
            if (slot < 0 || !fds[slot].revents) continue;
            ssize_t r = ::read(*fd, buffer, sizeof buffer);
            if (r > 0) text->append(buffer, static_cast<std::size_t>(r));
            else if (r == 0 || errno != EINTR) close_fd(*fd);
        }
    }
    // Tells the caller which piece was still waiting for its condition when the outputs closed or
    // time ran out.
    if (in->write >= 0 && !piece_ready) result.stdin_waiting = piece;
    close_fd(in->write);
    close_fd(out->read);
    close_fd(err->read);

    int status = 0;
    rusage usage{};
    // Closed outputs do not mean that the child has exited, so it is polled without blocking and
    // the deadline keeps its hold.
    for (;;) {
        if (result.timed_out || Clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        pid_t w = ::wait4(pid, &status, WNOHANG, &usage);
        if (w == pid) {
            // For a child too short-lived for a sample, the figure reported at exit is the only
            // one there is.
            if (result.max_rss_kib == 0) result.max_rss_kib = usage.ru_maxrss;
            break;
        }
        result.max_rss_kib = std::max(result.max_rss_kib, peak_rss_kib(pid));
        if (w < 0 && errno != EINTR) return std::unexpected(os_error("waitpid"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result.timed_out) return result;
    // Assigns only the ChildExit part of the result; the output and memory figures already
    // gathered stay.
    static_cast<ChildExit&>(result) = exit_of(status, usage);
    return result;
}

// free, because fill gets the block from realloc.
LineBuffer::~LineBuffer() { std::free(data_); }

std::expected<PipedChild, std::string> PipedChild::start(const std::vector<std::string>& argv,
                                                         const std::vector<std::string>& env,
                                                         LineBuffer& buffer, bool quiet) {
    // Two children reading into one buffer would overwrite each other's lines. The constructor
    // sets in_use_ and the destructor clears it, so the buffer can serve one child after another.
    if (buffer.in_use_) return std::unexpected("the line buffer is taken by another child");
    auto in = make_pipe();
    auto out = make_pipe();
    if (!in || !out) return std::unexpected(os_error("pipe"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in->read, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write, 1);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    SpawnAttributes attributes;
    std::vector<std::string> argv_copy = argv;
    std::vector<std::string> env_copy = env;
    std::vector<char*> argv_p = pointers(argv_copy);
    std::vector<char*> env_p = pointers(env_copy);
    pid_t pid = -1;
    // Unlike run_child, this looks the program up in PATH.
    int rc = posix_spawnp(&pid, argv.at(0).c_str(), &actions, &attributes.attr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    close_fd(in->read);
    close_fd(out->write);
    if (rc != 0) {
        close_fd(in->write);
        close_fd(out->read);
        return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return PipedChild(pid, in->write, out->read, buffer);
}

PipedChild::PipedChild(int pid, int to_child, int from_child, LineBuffer& buffer)
    : pid_(pid), to_child_(to_child), from_child_(from_child), buffer_(&buffer) {
    buffer.in_use_ = true;
}

// Empties other so that its destructor neither closes, kills nor releases anything. in_use_ stays
// set, since the buffer goes over to the new object.
PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      start_(other.start_),
      scan_(other.scan_),
      filled_(other.filled_) {}

// A child that wait() has not reaped is killed here, so call wait() first when its exit matters.
// The buffer is released last.
PipedChild::~PipedChild() {
    close_input();
    close_fd(from_child_);
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (buffer_ != nullptr) buffer_->in_use_ = false;
}

// The pipe blocks, and nothing is read from the child meanwhile. A child that fills its output
// pipe before taking all of text would stall both sides.
std::expected<void, std::string> PipedChild::write_all(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(to_child_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(os_error("writing to the child"));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void PipedChild::close_input() { close_fd(to_child_); }

// The line comes without its line feed and is a view into the buffer, valid only until the next
// call, because fill may move or reallocate the bytes. nullopt means the end of the output; a last
// line without a line feed is still returned before it.
std::expected<std::optional<std::string_view>, std::string> PipedChild::read_line() {
    for (;;) {
        const char* data = buffer_->data_;
        if (const void* nl = filled_ > scan_ ? std::memchr(data + scan_, '\n', filled_ - scan_) : nullptr) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
            std::string_view line(data + start_, end - start_);
            start_ = scan_ = end + 1;
            return line;
        }
        // Searched bytes are not searched again, so a long line arriving in many reads costs one
        // scan in total.
        scan_ = filled_;
        auto more = fill();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            if (start_ == filled_) return std::nullopt;
            std::string_view line(buffer_->data_ + start_, filled_ - start_);
            start_ = scan_ = filled_;
            return line;
        }
    }
}

// Adds one read's worth of bytes and returns false only at the end of the output. It keeps start_
// <= scan_ <= filled_ <= capacity_, with the unfinished line between start_ and filled_.
std::expected<bool, std::string> PipedChild::fill() {
    LineBuffer& b = *buffer_;
    if (start_ > 0 && start_ == filled_) {
        start_ = scan_ = filled_ = 0;
    } else if (start_ > 0 && start_ >= b.capacity_ / 2) {
        // Done only once half of the block is used up, so the cost of moving the rest stays small
        // against the bytes already consumed.
        std::memmove(b.data_, b.data_ + start_, filled_ - start_);
        filled_ -= start_;
        scan_ -= start_;
        start_ = 0;
    }
    // Grown by realloc, which moves large blocks by remapping them instead of copying.
    constexpr std::size_t CHUNK = 256 * 1024;
    if (b.capacity_ - filled_ < CHUNK) {
        // With a capacity of 262144 and 100000 bytes filled, 162144 are free, less than CHUNK, so
        // the block grows to max(524288, 362144) = 524288.
        const std::size_t capacity = std::max(b.capacity_ * 2, filled_ + CHUNK);
        char* grown = static_cast<char*>(std::realloc(b.data_, capacity));
        // A failed realloc leaves the old block valid, and data_ still owns it.
        if (grown == nullptr) return std::unexpected(std::string("out of memory for the child's output"));
        b.data_ = grown;
        b.capacity_ = capacity;
    }
    for (;;) {
        const ssize_t n = ::read(from_child_, b.data_ + filled_, b.capacity_ - filled_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error("reading from the child"));
        filled_ += static_cast<std::size_t>(n);
        return n > 0;
    }
}

// Blocks without a time limit. Close the input and read the output to its end first, or the child
// may never exit.
std::expected<ChildExit, std::string> PipedChild::wait() {
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0) {
        if (errno != EINTR) return std::unexpected(os_error("waiting for the child"));
    }
    // Keeps the destructor from signalling a process id the system may have given to another
    // process.
    reaped_ = true;
    return exit_of(status, usage);
}

// stdin and stdout go to /dev/null, while stderr stays the runner's, so the daemon's messages
// remain visible.
std::expected<BackgroundProcess, std::string> BackgroundProcess::start(const std::string& path,
                                                                       const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    SpawnAttributes attributes;
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = clean_environment({});
    std::vector<char*> argv_p = pointers(argv);
    std::vector<char*> env_p = pointers(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes.attr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected("cannot start " + path + ": " + std::strerror(rc));
    return BackgroundProcess(pid);
}

std::expected<int, std::string> BackgroundProcess::wait_for_port_file(const std::string& port_file,
                                                                     std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process is reaped here, so stop() must no longer touch its id.
            pid_ = -1;
            return std::unexpected("the demo daemon ended before it listened (" + exit_text(status) + ")");
        }
        // The daemon renames the finished file into place: it is whole once it exists.
        std::ifstream in(port_file);
        int port = 0;
        // A file that does not exist yet fails the extraction like one without a number, and both
        // lead to another try.
        if (in >> port && port > 0) return port;
        if (Clock::now() >= deadline)
            return std::unexpected("the demo daemon wrote no port to " + port_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::expected<ListeningDaemon, std::string> start_demo_daemon(const std::string& path,
                                                              const std::vector<std::string>& extra_args,
                                                              std::chrono::milliseconds limit) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char scratch[] = "/tmp/kavra-daemon-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) return std::unexpected(os_error("mkdtemp"));
    const std::string port_file = std::string(scratch) + "/port";
    std::vector<std::string> args = {"--port", "0", "--port-file", port_file};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto started = BackgroundProcess::start(path, args);
    std::expected<int, std::string> port = std::unexpected(std::string());
    if (started) port = started->wait_for_port_file(port_file, limit);
    // Removed whatever the outcome, before the errors are looked at; the file goes first because
    // rmdir needs an empty directory.
    std::remove(port_file.c_str());
    ::rmdir(scratch);
    if (!started) return std::unexpected(started.error());
    if (!port) return std::unexpected(port.error());
    return ListeningDaemon{std::move(*started), *port};
}

// Asks with SIGTERM and uses SIGKILL after five seconds. A second call returns at once, because
// pid_ is -1 by then.
void BackgroundProcess::stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // 0 means still running; the process id or an error ends the wait.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Binds a loopback port but never listens on it, so connections are refused. The descriptor in the
// result must stay open, since it is what keeps other programs from taking the port.
std::expected<ReservedPort, std::string> bind_dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::unexpected(os_error("socket"));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The zeroed port asks the system for a free one; getsockname reads back which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::unexpected(os_error("bind"));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ReservedPort{fd, ntohs(addr.sin_port)};
}

}  // namespace kavra::e2e
