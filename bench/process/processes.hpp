// Running the programs that process_bench measures. Any failure ends the run: fatal()
// prints it, stops the demo daemons still running and exits with status 1.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/child_process.hpp"

namespace kavra::bench {

[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <class T>
T must(std::expected<T, std::string> result, const char* what) {
    if (!result) fatal("%s: %s", what, result.error().c_str());
    return std::move(*result);
}
void must(std::expected<void, std::string> result, const char* what);

// Processes that fatal() stops (SIGTERM) before it exits.
void stop_on_fatal(int pid);
void forget_on_fatal(int pid);

// Starts a child on the read buffer that every child of this process shares (one at a
// time); quiet: its standard error goes to /dev/null.
e2e::PipedChild spawn(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = e2e::clean_environment({}), bool quiet = false);
void send(e2e::PipedChild& child, std::string_view text);
// The next line; `what` names it when the child closed its output instead.
std::string_view expect_line(e2e::PipedChild& child, const char* what);
e2e::ChildExit finish(e2e::PipedChild& child);
bool succeeded(const e2e::ChildExit& exit);

// A field of /proc/PID/status in MB ("VmRSS", "VmHWM").
double proc_status_mb(int pid, std::string_view field);
// The shared objects mapped into the process whose path contains `part`, each once.
std::vector<std::string> mapped_libraries(int pid, std::string_view part);

}  // namespace kavra::bench
