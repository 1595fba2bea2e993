// Item 8: the concurrent mode (KAVRA_MCP_CONCURRENCY). Eight calls to a daemon that
// answers in 100 ms, written at once, against one such call; and a single tools/call
// in concurrent mode against the same call in serial mode.
#include "demo.hpp"
#include "families.hpp"
#include "messages.hpp"
#include "processes.hpp"
#include "report.hpp"
#include "stats.hpp"

namespace kavra::bench {

namespace {

constexpr int SLOW_DAEMON_MS = 100;
// Also the value given to KAVRA_MCP_CONCURRENCY in the overlap runs, so the setting equals the
// number of calls written at once.
constexpr int OVERLAPPED_CALLS = 8;
// If one call takes 100 ms, eight at once have to be answered within 130 ms to meet this; eight
// waits in a row would come to 800 ms.
constexpr double OVERLAP_TARGET = 1.3;      // eight calls at once / one call
constexpr double SINGLE_CALL_TARGET = 1.05;  // concurrent mode / serial mode
constexpr double BARE_POST_TARGET = 1.5;     // concurrent mode / bare POST

// Takes env by value, so the caller's list stays unchanged and can still start a gateway in serial
// mode.
std::vector<std::string> with_concurrency(std::vector<std::string> env, int n) {
    env.push_back("KAVRA_MCP_CONCURRENCY=" + std::to_string(n));
    return env;
}

// Seconds until all `calls` kavra_status calls written at once are answered.
double calls_at_once(const Options& o, const std::vector<std::string>& env, int calls) {
    e2e::PipedChild c = warm_gateway(o, env);
    std::string all;
    // Id 1 went to the call in warm_gateway, so eight calls carry the ids 2 to 9.
    for (long i = 2; i < calls + 2; ++i) all += tool_call(i, "kavra_status");
    const auto t0 = Clock::now();
    send(c, all);
    // Counts replies without looking at their ids, so the order in which they arrive does not
    // matter here.
    for (int i = 0; i < calls; ++i) require_status_ready(expect_line(c, "kavra_status"));
    // Taken before the input closes, which keeps the gateway's shutdown out of the figure.
    const double s = seconds_since(t0);
    c.close_input();
    finish(c);
    return s;
}

// Seconds per call over `calls` sequential kavra_status calls.
double sequential_calls(const Options& o, const std::vector<std::string>& env, int calls) {
    e2e::PipedChild c = warm_gateway(o, env);
    std::vector<std::string> lines;
    // The lines are built before the clock starts, so composing them is not timed.
    for (long i = 2; i < calls + 2; ++i) lines.push_back(tool_call(i, "kavra_status"));
    const auto t0 = Clock::now();
    for (const std::string& line : lines) {
        send(c, line);
        require_status_ready(expect_line(c, "kavra_status"));
    }
    const double s = seconds_since(t0) / calls;
    c.close_input();
    finish(c);
    return s;
}

}  // namespace

void bench_concurrency(const Options& o, const Plan& plan) {
    {
        // The enclosing block ends this daemon before bench_single_concurrent_call starts its own.
        DemoDaemon slow(o, 0, SLOW_DAEMON_MS);
        const auto concurrent = with_concurrency(gateway_env(slow), OVERLAPPED_CALLS);
        // Both sides use the same concurrent environment, so the ratio shows how well calls
        // overlap, not what the mode costs. The first function supplies m.floor, the second
        // m.subject.
        const Medians m = alternate(
            plan.overlap_runs, [&] { return calls_at_once(o, concurrent, 1); },
            [&] { return calls_at_once(o, concurrent, OVERLAPPED_CALLS); });
        add_against_floor("8", fmt("%d calls at once, daemon answers in %d ms, N=%d", OVERLAPPED_CALLS, SLOW_DAEMON_MS,
                                   OVERLAPPED_CALLS),
                          "%.1f ms", m.subject * 1e3, m.floor * 1e3, "one call", Bound::at_most, OVERLAP_TARGET);
        // One run rather than a median, put beside the one-call floor for comparison only.
        const double serial = calls_at_once(o, gateway_env(slow), OVERLAPPED_CALLS);
        add({"8", fmt("%d calls at once, serial mode", OVERLAPPED_CALLS), fmt("%.1f ms", serial * 1e3),
             fmt("%.1f ms (one call)", m.floor * 1e3), fmt("%.2fx", serial / m.floor), "(no target)", ""});
    }
    bench_single_concurrent_call(o, plan);
}

void bench_single_concurrent_call(const Options& o, const Plan& plan) {
    // No delay here: 100 ms of waiting per call would drown a difference of microseconds between
    // the modes.
    DemoDaemon daemon(o, 0);
    const auto serial = gateway_env(daemon);
    const auto concurrent = with_concurrency(serial, 4);
    std::vector<double> serial_s, concurrent_s, bare_s;
    // Each round measures the three variants in turn, so a slow drift of the machine affects them
    // alike.
    for (int r = 0; r < plan.tool_call_runs; ++r) {
        const CurlRun bare = bare_post(o, daemon, "system.get_status", "{}", plan.tool_calls);
        // The mean per request, the same statistic sequential_calls returns; the medians below are
        // then taken over rounds.
        bare_s.push_back(bare.total_s / static_cast<double>(bare.requests));
        serial_s.push_back(sequential_calls(o, serial, plan.tool_calls));
        concurrent_s.push_back(sequential_calls(o, concurrent, plan.tool_calls));
    }
    const double s = median(serial_s) * 1e6, c = median(concurrent_s) * 1e6, b = median(bare_s) * 1e6;
    const std::string figure = fmt("tools/call kavra_status in concurrent mode N=4 (%d sequential)", plan.tool_calls);
    add_against_floor("8", figure, "%.1f us", c, s, "serial mode", Bound::at_most, SINGLE_CALL_TARGET);
    add_against_floor("8", figure, "%.1f us", c, b, "bare C POST", Bound::at_most, BARE_POST_TARGET);
}

}  // namespace kavra::bench
