// e2e_runner: runs one end-to-end case against the kavra-mcp executable.
//
//   e2e_runner [--print] [--valgrind] KAVRA_MCP DEMO_DAEMON CASE_FILE
//
// Exit status 0 when every expectation of the case holds, 1 when one does not, 2 when
// the case cannot be run (a malformed case file, a program that does not start).
// --print also writes the actual stdout, stderr and daemon requests, for writing cases.
// --valgrind (or the variable E2E_VALGRIND set to anything but empty) runs kavra-mcp
// under valgrind's memcheck, and any error or leak it reports fails the case.
#include "case_file.hpp"
#include "e2e/child_process.hpp"
#include "fake_daemon.hpp"
#include "text_diff.hpp"

#include <kavra_version.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include <unistd.h>

namespace kavra::e2e {
namespace {

// The limit covers the daemon's start only, and the case's own timeout is counted separately. A
// failed start ends the run with status 2, since no expectation has been tested yet.
constexpr auto DEMO_START_LIMIT = std::chrono::seconds(20);
// A program under valgrind runs many times slower; its case gets this much more time.
constexpr int VALGRIND_TIME_FACTOR = 10;

// The path of an executable found in PATH, or nothing.
std::optional<std::string> find_in_path(std::string_view name) {
    // Walks PATH from left to right and returns the first candidate that access() reports as
    // executable. With "/usr/local/bin:/usr/bin" it tries the name under /usr/local/bin, then cuts
    // that entry and its colon off and tries /usr/bin. The last entry has no colon, so `dirs`
    // becomes empty and the loop ends.
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        std::string candidate(dirs.substr(0, colon));
        candidate += "/";
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return std::nullopt;
}

// A fresh directory for the files of one case, removed with them afterwards.
struct CaseTmp {
    std::string path;

    static std::expected<CaseTmp, std::string> make() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavra-e2e-XXXXXX";
        // mkdtemp replaces the six X in place, so `pattern` holds the real path afterwards. On
        // failure its contents serve only for the message.
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected("cannot make a directory like " + pattern + ": " + std::strerror(errno));
        return CaseTmp{pattern};
    }
    // The source must end up with an empty path, because the destructor takes a non-empty path as
    // ownership. make() itself moves a CaseTmp into its result, and without the exchange the
    // temporary could delete the directory just made. A plain string move does not promise an
    // empty source.
    CaseTmp(CaseTmp&& other) noexcept : path(std::exchange(other.path, {})) {}
    CaseTmp& operator=(CaseTmp&&) = delete;
    ~CaseTmp() {
        // The error_code overload keeps a failed removal from throwing out of the destructor; a
        // directory left behind does not change the result of the case.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }

private:
    explicit CaseTmp(std::string p) : path(std::move(p)) {}
};

// Yields nothing when the file cannot be opened, but an empty string for an empty file. The
// callers rely on the difference to tell a file that was not written from one with the wrong
// contents.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Gathers the failures of a case so that one run reports them together instead of stopping at the
// first. The status only rises from 0 to 1 in fail(); a 2 set by expected_text stays 2.
struct Outcome {
    int status = 0;
    std::string report;
    // An empty text is no failure (describe_difference of equal texts).
    void fail(std::string text) {
        if (text.empty()) return;
        if (status == 0) status = 1;
        report += text;
        if (!text.ends_with('\n')) report += '\n';
    }
};

// An absent section gives an empty text, so a case without a stderr section expects stderr to be
// empty. A text that cannot be expanded sets status 2 directly, because fail() would record it as
// an unmet expectation.
std::string expected_text(const TextSection& section, const Vars& vars, Outcome& outcome) {
    if (!section.present) return {};
    auto text = render(section, vars);
    if (!text) {
        outcome.status = 2;
        outcome.report += text.error() + "\n";
        return {};
    }
    return *text;
}

// Works in a fixed order: variables and daemon first, then the child's launch, then the expected
// texts, and only then the run and the comparisons. Whatever is wrong with the case itself is thus
// found before the child starts and returns 2. Objects declared early outlive later ones: the case
// directory is removed only after the daemons are gone.
int run_case(bool print, bool under_valgrind, const std::string& gateway, const std::string& demo_daemon,
             const std::string& case_path) {
    auto loaded = load_case(case_path);
    if (!loaded) {
        std::cerr << loaded.error() << "\n";
        return 2;
    }
    const Case& c = *loaded;

    Vars vars;
    vars["VERSION"] = std::string(kavra::VERSION);
    // Keeps everything up to the last slash, then drops that slash: "cases/a.case" gives "cases".
    // Without a slash, npos + 1 wraps to 0, the prefix is empty and "." is used.
    std::string cases_dir = case_path.substr(0, case_path.find_last_of('/') + 1);
    vars["CASES_DIR"] = cases_dir.empty() ? "." : cases_dir.substr(0, cases_dir.size() - 1);
    // The socket stays bound until the child has ended, so that no other process can take the port
    // and start listening there during the run.
    auto dead = bind_dead_port();
    if (!dead) {
        std::cerr << dead.error() << "\n";
        return 2;
    }
    vars["DEAD_PORT"] = std::to_string(dead->port);
    auto tmp = CaseTmp::make();
    if (!tmp) {
        std::cerr << tmp.error() << "\n";
        return 2;
    }
    vars["CASE_TMP"] = tmp->path;

    std::unique_ptr<FakeDaemon> fake;
    std::optional<BackgroundProcess> demo;
    if (c.daemon.demo) {
        if (demo_daemon.empty() || demo_daemon == "-") {
            std::cerr << c.name << ": this case needs kavra-demo-daemon, which is not built\n";
            return 2;
        }
        // These arguments are expanded before the daemon has a port, so they can use CASE_TMP or
        // DEAD_PORT but not DAEMON_PORT or DAEMON_URL.
        auto extra = render_lines(c.daemon, vars);
        if (!extra) {
            std::cerr << c.path << ": " << extra.error() << "\n";
            return 2;
        }
        auto started = start_demo_daemon(demo_daemon, *extra, DEMO_START_LIMIT);
        if (!started) {
            std::cerr << started.error() << "\n";
            return 2;
        }
        demo.emplace(std::move(started->process));
        vars["DAEMON_PORT"] = std::to_string(started->port);
    } else {
        // A case that does not ask for the demo daemon gets the fake one, so its requests are
        // compared at the end even when the script is empty.
        auto script = parse_script(c.daemon.lines);
        if (!script) {
            std::cerr << c.path << ": " << script.error() << "\n";
            return 2;
        }
        // Its own port is known only once it listens; the full variables follow below.
        auto started = FakeDaemon::start(std::move(*script), vars);
        if (!started) {
            std::cerr << started.error() << "\n";
            return 2;
        }
        fake = std::move(*started);
        vars["DAEMON_PORT"] = std::to_string(fake->port());
    }
    vars["DAEMON_URL"] = "http://127.0.0.1:" + vars["DAEMON_PORT"] + "/v1/rpc-json";
    // Must happen before the child starts: script lines are expanded when they are answered, and
    // until this call the fake daemon lacks its own port and URL.
    if (fake) fake->set_vars(vars);

    ChildLaunch launch;
    launch.path = gateway;
    // valgrind's memcheck: full leak check, and its report in a file of its own.
    std::optional<CaseTmp> valgrind_tmp;
    std::string valgrind_log;
    if (under_valgrind) {
        auto valgrind = find_in_path("valgrind");
        if (!valgrind) {
            std::cerr << "valgrind is not installed (it is not in PATH)\n";
            return 2;
        }
        // A case that says why it cannot run under valgrind, that sets argv[0] (which
        // valgrind does not pass on), or that closes a standard descriptor (valgrind
        // opens files of its own in its place before the program starts) is skipped.
        if (c.no_valgrind || c.argv0 || c.closed_fd) {
            std::cout << "skip " << c.name << " under valgrind: "
                      << (c.no_valgrind ? *c.no_valgrind
                          : c.argv0     ? "it sets argv[0], which valgrind cannot"
                                        : "valgrind opens files of its own in place of the closed descriptor")
                      << "\n";
            // A skipped case counts as passed, so a whole suite can be run under valgrind.
            return 0;
        }
        auto made = CaseTmp::make();
        if (!made) {
            std::cerr << made.error() << "\n";
            return 2;
        }
        valgrind_tmp.emplace(std::move(*made));
        // The report goes to a file because the child's stderr is compared with the case, and to a
        // directory of its own so that it does not appear among the files in CASE_TMP.
        valgrind_log = valgrind_tmp->path + "/memcheck.log";
        launch.path = *valgrind;
        launch.argv = {*valgrind,
                       "--tool=memcheck",
                       "--leak-check=full",
                       "--show-leak-kinds=definite,indirect,possible",
                       "--errors-for-leak-kinds=definite,indirect,possible",
                       "--track-origins=yes",
                       "--log-file=" + valgrind_log};
    }
    // Under valgrind the list reads valgrind, its options, the gateway, then the case's arguments;
    // the first word that is not an option names the program to run. Otherwise a case's argv0
    // changes only the name the program sees, as launch.path stays the gateway.
    launch.argv.push_back(under_valgrind ? gateway : c.argv0.value_or(gateway));
    auto args = render_lines(c.args, vars);
    auto env = render_lines(c.env, vars);
    auto input = render_paced(c.stdin_text, vars);
    // Picks out the error of each text that failed to expand, in the order arguments, environment,
    // stdin, and reports the first. Past this loop all three hold values and may be dereferenced.
    for (const auto* failed : {args ? nullptr : &args.error(), env ? nullptr : &env.error(),
                               input ? nullptr : &input.error()})
        if (failed) {
            std::cerr << c.path << ": " << *failed << "\n";
            return 2;
        }
    launch.argv.insert(launch.argv.end(), args->begin(), args->end());
    for (const std::string& entry : *env)
        if (entry.find('=') == std::string::npos || entry.starts_with('=')) {
            std::cerr << c.path << ": env lines are NAME=VALUE, not: " << entry << "\n";
            return 2;
        }
    launch.env = clean_environment(*env);
    // What each pause of stdin waits for, for the report of one that never ends.
    std::vector<std::string> pause_texts;
    // Adds one entry to pause_texts for each stdin piece, with or without a pause, so that the
    // index in stdin_waiting fits both lists. A piece without a pause keeps an empty `ready` and
    // is written at once.
    for (PacedPiece& piece : *input) {
        StdinPiece& out = launch.stdin_pieces.emplace_back();
        out.data = std::move(piece.data);
        pause_texts.emplace_back();
        if (!piece.pause) continue;
        const Pace pace = *piece.pause;
        const std::string n = std::to_string(pace.count);
        if (pace.kind == Pace::Kind::sleep) {
            // The count is in milliseconds: for "sleep 250" the first check made after 250 ms or
            // more of waiting lets the piece go.
            out.ready = [ms = pace.count](std::chrono::milliseconds waited) {
                return static_cast<std::size_t>(waited.count()) >= ms;
            };
            pause_texts.back() = "sleep " + n;
            continue;
        }
        if (!fake) {
            std::cerr << c.path << ": await-requests and await-closed need the fake daemon\n";
            return 2;
        }
        // The closures keep a plain pointer, which holds because `fake` is declared before
        // `launch` and stop() is called only after run_child returns.
        FakeDaemon* daemon = fake.get();
        if (pace.kind == Pace::Kind::requests) {
            // The count runs from the daemon's start, not from the beginning of this pause:
            // "await-requests 2" is met at once if two requests have already arrived.
            out.ready = [daemon, pace](std::chrono::milliseconds) { return daemon->requests_received() >= pace.count; };
            pause_texts.back() = "await-requests " + n;
        } else {
            out.ready = [daemon, pace](std::chrono::milliseconds) { return daemon->exchanges_closed() >= pace.count; };
            pause_texts.back() = "await-closed " + n;
        }
    }
    launch.close_stdout = c.close_stdout;
    launch.closed_fd = c.closed_fd;
    // A case limit of 30 s becomes 300 s under valgrind. The scaled figure is kept for the timeout
    // message.
    const int timeout_seconds = c.timeout_seconds * (under_valgrind ? VALGRIND_TIME_FACTOR : 1);
    launch.timeout = std::chrono::seconds(timeout_seconds);

    Outcome outcome;
    const std::string want_out = expected_text(c.stdout_text, vars, outcome);
    const std::string want_err = expected_text(c.stderr_text, vars, outcome);
    const std::string want_requests = expected_text(c.requests, vars, outcome);
    const std::string want_file = expected_text(c.file_text, vars, outcome);
    auto strip_rules = parse_strip_rules(c.strip, vars);
    if (!strip_rules) outcome.fail(strip_rules.error());
    // fail() records a bad strip rule as status 1, but here any trouble returns 2, since the child
    // has not run yet.
    if (outcome.status != 0) {
        std::cerr << c.path << ": " << outcome.report;
        return 2;
    }

    auto ran = run_child(launch);
    // The fake daemon's requests, problems, step count and peak may be read only after stop(),
    // which waits for its serving threads. Stopping before the child has ended would cut off its
    // answers.
    if (fake) fake->stop();
    demo.reset();
    ::close(dead->fd);
    if (!ran) {
        std::cerr << ran.error() << "\n";
        return 2;
    }
    const ChildResult& r = *ran;

    std::string actual_requests;
    if (fake) actual_requests = render_requests(fake->requests(), c.requests.headers);
    std::optional<std::string> actual_file;
    // Read here while the case directory still exists; a missing file stays empty and is reported
    // further down.
    if (c.file_text.present) actual_file = read_file(tmp->path + "/" + c.file_name);
    // Printed before the comparisons and without stripping, so the raw output is shown for failing
    // cases too.
    if (print) {
        std::cout << "=== stdout\n" << r.out << "=== stderr\n" << r.err << "=== exit " << r.exit_status << "\n";
        std::cout << "=== peak resident memory " << r.max_rss_kib / 1024 << " MiB\n";
        if (fake) std::cout << "=== requests\n" << actual_requests;
        if (actual_file) std::cout << "=== file " << c.file_name << "\n" << *actual_file;
        std::cout << "===\n";
    }
    // What varies from run to run (times, durations) is stripped before comparing.
    auto stripped = [&](std::string text) {
        auto done = apply_strip_rules(*strip_rules, std::move(text));
        if (done) return std::move(*done);
        outcome.fail(done.error());
        return std::string();
    };

    if (r.stdin_waiting) {
        std::string text = "stdin was still waiting at \"" + pause_texts[*r.stdin_waiting] + "\" when kavra-mcp " +
                           (r.timed_out ? "was killed" : "ended");
        if (fake)
            text += " (the daemon had received " + std::to_string(fake->requests().size()) + " request(s), " +
                    std::to_string(fake->exchanges_closed()) + " closed by the client)";
        outcome.fail(text);
    }
    // The timeout is tested first because a child killed for it also ends by a signal and would
    // otherwise look like a crash. The exit status means something only when the child exited by
    // itself.
    if (r.timed_out) {
        outcome.fail("kavra-mcp did not finish within " + std::to_string(timeout_seconds) + " s and was killed");
    } else if (!r.exited) {
        outcome.fail("kavra-mcp was ended by signal " + std::to_string(r.signal) + ", expected exit status " +
                     std::to_string(c.exit_status));
    } else if (r.exit_status != c.exit_status) {
        outcome.fail("exit status " + std::to_string(r.exit_status) + ", expected " + std::to_string(c.exit_status));
    }
    // Sanitizer builds keep shadow memory and freed blocks around: their peak says
    // nothing about the program's own use, so they set E2E_NO_RSS_LIMIT.
    // Nor does a program under valgrind.
    if (c.max_rss_mib && !r.timed_out && !under_valgrind && std::getenv("E2E_NO_RSS_LIMIT") == nullptr &&
        r.max_rss_kib > *c.max_rss_mib * 1024)
        outcome.fail("peak resident memory " + std::to_string(r.max_rss_kib / 1024) + " MiB, limit " +
                     std::to_string(*c.max_rss_mib) + " MiB");
    // Leaks count in this summary because of --errors-for-leak-kinds. The colon and space before
    // the 0 matter: "10 errors" does not match. A child killed at the timeout is left out, as its
    // report may be incomplete.
    if (under_valgrind && !r.timed_out) {
        auto log = read_file(valgrind_log);
        if (!log) outcome.fail("valgrind wrote no report (" + valgrind_log + ")");
        else if (log->find("ERROR SUMMARY: 0 errors") == std::string::npos)
            outcome.fail("valgrind memcheck reported errors:\n" + *log);
    }
    // With close_stdout our read end is closed before stdin is written, so there is no complete
    // output to compare.
    if (!c.close_stdout) outcome.fail(describe_difference("stdout", want_out, stripped(r.out)));
    outcome.fail(describe_difference("stderr", want_err, stripped(r.err)));
    if (c.file_text.present) {
        if (!actual_file) outcome.fail("file " + c.file_name + " was not written");
        else outcome.fail(describe_difference("file " + c.file_name, want_file, stripped(*actual_file)));
    }
    if (fake) {
        outcome.fail(describe_difference("daemon requests", want_requests, actual_requests));
        for (const std::string& p : fake->problems()) outcome.fail("daemon: " + p);
        // The peak must match exactly: fewer overlapping requests than expected fail the case just
        // as more do.
        if (c.daemon_peak && fake->peak_open() != *c.daemon_peak)
            outcome.fail("daemon: at most " + std::to_string(fake->peak_open()) +
                         " request(s) were open at once, expected " + std::to_string(*c.daemon_peak));
        // A script of five lines with three taken reports two unused, which catches a client that
        // sent fewer requests than the case foresees.
        if (fake->steps_used() < fake->steps_total())
            outcome.fail("daemon: " + std::to_string(fake->steps_total() - fake->steps_used()) +
                         " script line(s) never used");
    }
    if (outcome.status != 0) {
        std::cerr << "FAIL " << c.name << "\n";
        if (!c.description.empty()) std::cerr << c.description;
        std::cerr << outcome.report;
        return outcome.status;
    }
    std::cout << "ok " << c.name << "\n";
    return 0;
}

}  // namespace
}  // namespace kavra::e2e

int main(int argc, char** argv) {
    // Writing stdin to a child that has already exited must give EPIPE, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    bool print = false;
    const char* valgrind_variable = std::getenv("E2E_VALGRIND");
    // Setting the variable to an empty text leaves valgrind off, which lets a caller override an
    // exported value.
    bool under_valgrind = valgrind_variable != nullptr && *valgrind_variable != '\0';
    int first = 1;
    // Options must come before the three paths. The first argument that is not a known option ends
    // the loop, so a mistyped option is counted as a path and leads to the usage message. With
    // --print and three paths argc is 5 and `first` 2, which leaves 3.
    for (; first < argc; ++first) {
        const std::string_view option(argv[first]);
        if (option == "--print") print = true;
        else if (option == "--valgrind") under_valgrind = true;
        else break;
    }
    if (argc - first != 3) {
        std::cerr << "usage: e2e_runner [--print] [--valgrind] KAVRA_MCP DEMO_DAEMON CASE_FILE\n";
        return 2;
    }
    return kavra::e2e::run_case(print, under_valgrind, argv[first], argv[first + 1], argv[first + 2]);
}
