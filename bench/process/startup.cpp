// Items 1 and 6: start-up and --version against the line echo, what linking libcurl
// would add to every start, and the memory of an idle gateway.
#include <algorithm>

#include "families.hpp"
#include "messages.hpp"
#include "processes.hpp"
#include "report.hpp"
#include "stats.hpp"

namespace kavra::bench {

namespace {

constexpr double STARTUP_TARGET = 1.5;  // start-up / floor start-up
constexpr double VERSION_TARGET = 1.5;  // --version / floor start-up
constexpr double IDLE_RSS_MB = 8.0;

// Spawn, write initialize, read the response: seconds.
double start_once(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool is_gateway) {
    const auto t0 = Clock::now();
    e2e::PipedChild c = spawn(argv, env);
    send(c, INITIALIZE);
    std::string_view line = expect_line(c, "start-up");
    const double s = seconds_since(t0);
    if (is_gateway) require(line.find("\"serverInfo\"") != std::string_view::npos, "initialize", line);
    c.close_input();
    if (!succeeded(finish(c))) fatal("start-up: the child did not exit with 0");
    return s;
}

// Spawn with --version, read the line, wait for the exit: seconds.
double version_once(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto t0 = Clock::now();
    e2e::PipedChild c = spawn(argv, env);
    std::string_view line = expect_line(c, "--version");
    require(line.starts_with("kavra-mcp "), "--version", line);
    if (!succeeded(finish(c))) fatal("--version did not exit with 0");
    return seconds_since(t0);
}

}  // namespace

void bench_startup(const Options& o, const Plan& plan) {
    const auto env = e2e::clean_environment({});
    const std::vector<std::string> echo{o.echo}, gateway_argv{o.gateway}, version_argv{o.gateway, "--version"};
    std::vector<double> floor, gateway, version;
    for (int i = 0; i < plan.startup_reps; ++i) {
        floor.push_back(start_once(echo, env, false));
        gateway.push_back(start_once(gateway_argv, env, true));
        version.push_back(version_once(version_argv, env));
    }
    const double f = median(floor) * 1e3, g = median(gateway) * 1e3, v = median(version) * 1e3;
    add_against_floor("1", "start-up: spawn, initialize, response", "%.2f ms", g, f, "line echo", Bound::at_most,
                      STARTUP_TARGET);
    add_against_floor("6", "--version: spawn to exit", "%.2f ms", v, f, "echo start-up", Bound::at_most,
                      VERSION_TARGET);
}

void bench_idle(const Options& o, const Plan& plan) {
    std::vector<double> rss, hwm;
    std::size_t curl_at_idle = 0;
    for (int i = 0; i < plan.idle_reps; ++i) {
        e2e::PipedChild c = spawn({o.gateway});
        send(c, INITIALIZE);
        expect_line(c, "idle");
        rss.push_back(proc_status_mb(c.pid(), "VmRSS"));
        hwm.push_back(proc_status_mb(c.pid(), "VmHWM"));
        curl_at_idle = std::max(curl_at_idle, mapped_libraries(c.pid(), "libcurl").size());
        c.close_input();
        finish(c);
    }
    const double r = median(rss);
    add({"6", "idle RSS after initialize", fmt("%.2f MB (peak %.2f MB)", r, median(hwm)), "", "",
         fmt("<= %.0f MB", IDLE_RSS_MB), verdict(r <= IDLE_RSS_MB)});
    add({"1", "libcurl mapped after initialize", fmt("%zu", curl_at_idle), "", "", "0 (opened at the first daemon call)",
         verdict(curl_at_idle == 0)});
}

// What linking libcurl would cost every start: spawn to exit of a program that links it
// (bench_curl_post, which exits at once without arguments) against the line echo with
// its input closed at once.
void bench_link_cost(const Options& o, const Plan& plan) {
    const auto env = e2e::clean_environment({});
    auto spawn_to_exit = [&](const std::string& program) {
        const auto t0 = Clock::now();
        e2e::PipedChild c = spawn({program}, env, true);
        c.close_input();
        must(c.read_line(), program.c_str());
        finish(c);
        return seconds_since(t0);
    };
    const Medians m = alternate(
        plan.startup_reps, [&] { return spawn_to_exit(o.echo); }, [&] { return spawn_to_exit(o.curl_post); });
    const double p = m.floor * 1e3, c = m.subject * 1e3;
    add({"1", "spawn to exit of a program linking libcurl", fmt("%.2f ms", c), fmt("%.2f ms (line echo)", p),
         fmt("+%.2f ms", c - p), "kept off start-up", ""});
}

}  // namespace kavra::bench
