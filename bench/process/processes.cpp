/*
 * Wraps child processes so that benchmarks need no error handling: each failed start, write, read
 * or wait goes through must() to fatal(), which does not return. Children started by spawn() share
 * one read buffer. Two readers of /proc report a running child's memory and mapped files.
 */
#include "processes.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "stats.hpp"

namespace kavra::bench {

namespace {

// Pids that fatal() signals; a process stays listed until forget_on_fatal() removes it.
std::vector<int> stopped_on_fatal;

// The read buffer of the child being read, kept from one child to the next (see
// e2e::LineBuffer).
e2e::LineBuffer shared_buffer;

}  // namespace

void fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("process_bench: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    // Signals without waiting for the processes to end.
    for (int pid : stopped_on_fatal) ::kill(pid, SIGTERM);
    std::exit(1);
}

// Separate from the template because a void result holds no value to move out.
void must(std::expected<void, std::string> result, const char* what) {
    if (!result) fatal("%s: %s", what, result.error().c_str());
}

void stop_on_fatal(int pid) { stopped_on_fatal.push_back(pid); }

// Call this once a process has been reaped, since the kernel may give its pid to another process.
void forget_on_fatal(int pid) { std::erase(stopped_on_fatal, pid); }

e2e::PipedChild spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet) {
    return must(e2e::PipedChild::start(argv, env, shared_buffer, quiet), "starting a child");
}

void send(e2e::PipedChild& child, std::string_view text) { must(child.write_all(text), "writing to the child"); }

std::string_view expect_line(e2e::PipedChild& child, const char* what) {
    // Two outcomes end the run here: a read error, caught by must(), and an end of output, which
    // arrives as an empty optional.
    auto line = must(child.read_line(), what);
    if (!line) fatal("%s: the child closed its output", what);
    return *line;
}

e2e::ChildExit finish(e2e::PipedChild& child) { return must(child.wait(), "waiting for the child"); }

bool succeeded(const e2e::ChildExit& exit) { return exit.exited && exit.exit_status == 0; }

double proc_status_mb(int pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon check makes the field match as a whole name, not as the start of a longer one.
        // For "VmRSS: 8192 kB", strtod skips the blanks, reads 8192 and stops at the unit.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            // The kernel reports kB.
            return std::strtod(line.c_str() + field.size() + 1, nullptr) * 1024.0 / BYTES_PER_MB;
        }
    }
    fatal("no %.*s for process %d", static_cast<int>(field.size()), field.data(), pid);
}

std::vector<std::string> mapped_libraries(int pid, std::string_view part) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        // The path is taken from the first slash to the end of the line; mappings without one,
        // such as the heap, are skipped.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        // One library usually has several mappings with different permissions, so repeated paths
        // are dropped.
        if (path.find(part) != std::string::npos && std::find(found.begin(), found.end(), path) == found.end())
            found.push_back(path);
    }
    return found;
}

}  // namespace kavra::bench
