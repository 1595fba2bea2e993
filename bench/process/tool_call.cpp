// Items 1 and 4: tools/call kavra_status through a demo daemon against the same call
// made by a libcurl client and by a client of the socket calls alone, and what the
// first daemon call of a process costs.
#include "demo.hpp"
#include "families.hpp"
#include "messages.hpp"
#include "processes.hpp"
#include "report.hpp"
#include "stats.hpp"

namespace kavra::bench {

namespace {

constexpr double TOOL_CALL_TARGET = 1.25;       // kavra_status call / libcurl POST
constexpr double TOOL_CALL_BARE_TARGET = 1.5;   // kavra_status call / bare POST

struct FirstCalls {
    std::vector<double> first, second;  // seconds
    std::vector<std::string> curl_libraries;
};

// The first daemon call of a process opens libcurl; later calls do not.
FirstCalls first_calls(const Options& o, const Plan& plan, const std::vector<std::string>& env) {
    FirstCalls calls;
    for (int i = 0; i < plan.first_call_reps; ++i) {
        e2e::PipedChild c = spawn({o.gateway}, env);
        send(c, INITIALIZE);
        expect_line(c, "initialize");
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            send(c, tool_call(k + 1, "kavra_status"));
            require_status_ready(expect_line(c, "kavra_status"));
            (k == 0 ? calls.first : calls.second).push_back(seconds_since(t0));
        }
        calls.curl_libraries = mapped_libraries(c.pid(), "libcurl");
        c.close_input();
        finish(c);
    }
    return calls;
}

}  // namespace

void bench_tool_call(const Options& o, const Plan& plan) {
    DemoDaemon daemon(o, 0);
    const auto env = gateway_env(daemon);
    const FirstCalls calls = first_calls(o, plan, env);
    std::vector<double> floor, gateway, floor_cpu, gateway_cpu, bare;
    for (int r = 0; r < plan.tool_call_runs; ++r) {
        const CurlRun bare_run = bare_post(o, daemon, "system.get_status", "{}", plan.tool_calls);
        bare.push_back(bare_run.total_s / static_cast<double>(bare_run.requests));
        const CurlRun run = curl_post(o, daemon, "system.get_status", "{}", plan.tool_calls);
        floor.push_back(run.total_s / static_cast<double>(run.requests));
        floor_cpu.push_back(run.cpu_s / static_cast<double>(run.requests));

        e2e::PipedChild c = warm_gateway(o, env);
        std::vector<std::string> lines;
        for (long i = 2; i < plan.tool_calls + 2; ++i) lines.push_back(tool_call(i, "kavra_status"));
        const auto t0 = Clock::now();
        for (const std::string& line : lines) {
            send(c, line);
            require_status_ready(expect_line(c, "kavra_status"));
        }
        gateway.push_back(seconds_since(t0) / plan.tool_calls);
        c.close_input();
        gateway_cpu.push_back(finish(c).cpu_seconds / plan.tool_calls);
    }
    const double f = median(floor) * 1e6, g = median(gateway) * 1e6, b = median(bare) * 1e6;
    const double fc = median(floor_cpu) * 1e6, gc = median(gateway_cpu) * 1e6;
    add_against_floor("4", fmt("tools/call kavra_status (%d sequential)", plan.tool_calls), "%.1f us", g, b,
                      "bare C POST", Bound::at_most, TOOL_CALL_BARE_TARGET);
    add({"4", "libcurl POST (new handle per request)", fmt("%.1f us", f), fmt("%.1f us (bare C POST)", b),
         fmt("%.2fx", f / b), "(no target)", ""});
    add_against_floor("4", fmt("tools/call kavra_status (%d sequential)", plan.tool_calls), "%.1f us", g, f,
                      "libcurl POST", Bound::at_most, TOOL_CALL_TARGET);
    // CPU time does not stretch with the load of the machine as waiting does; both
    // processes include their start-up and one untimed call.
    add({"4", "tools/call kavra_status: CPU per call, whole process", fmt("%.1f us", gc),
         fmt("%.1f us (libcurl POST)", fc), fmt("%.2fx", gc / fc), "(no target)", ""});
    const double f1 = median(calls.first) * 1e3, f2 = median(calls.second) * 1e3;
    add({"1", "first daemon call of a process (opens libcurl)", fmt("%.2f ms", f1), fmt("%.2f ms (second call)", f2),
         fmt("+%.2f ms", f1 - f2), "paid by the first call", ""});
    std::string names;
    for (const std::string& l : calls.curl_libraries) names += (names.empty() ? "" : ", ") + l.substr(l.rfind('/') + 1);
    add({"1", "HTTP stacks mapped after daemon calls", fmt("%zu (%s)", calls.curl_libraries.size(), names.c_str()), "",
         "", "1", verdict(calls.curl_libraries.size() == 1)});
}

}  // namespace kavra::bench
