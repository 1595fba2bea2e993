// Items 5 and 7: large transcripts through tools/call and resources/read against
// Node's JSON.parse + JSON.stringify of the daemon's reply and against a bare POST that
// fetches the same reply, their peak memory, and how time, CPU time and memory grow with
// the size.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "demo.hpp"
#include "families.hpp"
#include "messages.hpp"
#include "processes.hpp"
#include "report.hpp"
#include "stats.hpp"

#ifndef KAVRA_BENCH_DIR
#define KAVRA_BENCH_DIR "bench"
#endif

namespace kavra::bench {

namespace {

constexpr double NODE_TARGET = 8.0;          // tools/call MB/s / Node's parse+stringify MB/s, at least
constexpr double SMALL_NODE_TARGET = 5.0;    // the same for a small result
constexpr double POST_TARGET = 0.15;         // tools/call MB/s / the bare POST's MB/s, at least
constexpr double SMALL_POST_TARGET = 4.0;    // time of a call of a small result / its bare POST, at most
constexpr double SMALL_RESULT_MB = 2.0;      // results up to this size are small
constexpr double RESOURCE_TARGET = 0.5;      // resources/read MB/s / tools/call MB/s, at least
constexpr double PEAK_RSS_FACTOR = 3.0;      // peak RSS <= 3 x result + 8 MB
constexpr double PEAK_RSS_SLACK_MB = 8.0;
constexpr double LINEAR_TOLERANCE = 1.25;  // marginal cost per MB, largest sizes / smaller sizes
// Peak memory per MB of result, at most: what the gateway needed before its JSON fast path.
constexpr double TOOL_PEAK_PER_MB = 2.01;
constexpr double RESOURCE_PEAK_PER_MB = 2.55;

struct LargeFigure {
    double mb = 0;           // the daemon's reply, in MB
    double seconds = 0;        // median, request written to response read, in a gateway that has answered one
    double first_seconds = 0;  // the same for the first call of a fresh gateway
    double cpu_seconds = 0;    // median CPU time of the whole process of a fresh gateway making one call
    double peak_mb = 0;      // largest VmHWM over the runs
    double response_mb = 0;  // the gateway's response line
};

struct NodeFloor {
    double seconds = 0;  // median of JSON.parse + JSON.stringify
    std::string failure;
};

NodeFloor node_round_trip(const Options& o, const std::string& file, int reps) {
    NodeFloor floor;
    e2e::PipedChild c = spawn({o.node, KAVRA_BENCH_DIR "/node_floor.mjs", file, std::to_string(reps)});
    c.close_input();
    auto line = must(c.read_line(), "node");
    std::string text = line ? std::string(*line) : std::string();
    if (!succeeded(finish(c)) || text.empty()) {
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
    const char* p = text.c_str() + at + 15;
    while (*p != ']' && *p != '\0') {
        char* end = nullptr;
        ns.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
    }
    floor.seconds = median(ns) / 1e9;
    return floor;
}

// A gateway serves a whole session, so the time of a large call is taken in a gateway
// that has answered one before, as the bare POST's process makes one request before its
// clock starts: one process, one call untimed, then `reps` timed ones. The first call of
// a fresh gateway is timed too (in processes of their own, one call each), and those
// processes give the CPU time of a call. Peak memory is the largest of all of them.
LargeFigure large_runs(const Options& o, const DemoDaemon& d, int reps, double reply_mb, const std::string& line,
                       const std::function<void(std::string_view)>& check) {
    const auto env = gateway_env(d);
    LargeFigure fig;
    fig.mb = reply_mb;
    const auto call = [&](e2e::PipedChild& c) {
        const auto t0 = Clock::now();
        send(c, line);
        std::string_view response = expect_line(c, "large result");
        const double seconds = seconds_since(t0);
        check(response);
        fig.response_mb = static_cast<double>(response.size()) / BYTES_PER_MB;
        fig.peak_mb = std::max(fig.peak_mb, proc_status_mb(c.pid(), "VmHWM"));
        return seconds;
    };
    const auto end = [&](e2e::PipedChild& c) {
        c.close_input();
        const e2e::ChildExit exit = finish(c);
        if (!succeeded(exit)) fatal("the gateway did not exit with 0 after a large result");
        return exit;
    };
    std::vector<double> times, first_times, cpu;
    {
        e2e::PipedChild c = warm_gateway(o, env);
        call(c);
        for (int i = 0; i < reps; ++i) times.push_back(call(c));
        end(c);
    }
    for (int i = 0; i < reps; ++i) {
        e2e::PipedChild c = warm_gateway(o, env);
        first_times.push_back(call(c));
        cpu.push_back(end(c).cpu_seconds);
    }
    fig.seconds = median(times);
    fig.first_seconds = median(first_times);
    fig.cpu_seconds = median(cpu);
    return fig;
}

void growth_rows(const char* kind, const std::vector<LargeFigure>& figs, double peak_per_mb) {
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
    auto marginal = [&](const std::vector<double>& y, std::size_t i) { return (y[i] - y[i - 1]) / (x[i] - x[i - 1]); };
    const bool three = n >= 3;
    const double time_growth = three ? marginal(t, n - 1) / marginal(t, n - 2) : 1;
    const double cpu_growth = three ? marginal(c, n - 1) / marginal(c, n - 2) : 1;
    const double mem_growth = three ? marginal(m, n - 1) / marginal(m, n - 2) : 1;
    const std::string span =
        three ? fmt("per MB over %.0f-%.0f vs %.0f-%.0f MB", x[n - 2], x[n - 1], x[n - 3], x[n - 2]) : "";
    add({"7", fmt("%s time (wall)", kind), fmt("%.2f ms/MB + %.1f ms (R^2 %.4f)", ft.slope, ft.intercept, ft.r2), "",
         three ? fmt("%.2f %s", time_growth, span.c_str()) : "", fmt("linear (<= %.2f)", LINEAR_TOLERANCE),
         three ? verdict(time_growth <= LINEAR_TOLERANCE) : "needs 3 sizes"});
    add({"7", fmt("%s CPU time of the process", kind),
         fmt("%.2f ms/MB + %.1f ms (R^2 %.4f)", fc.slope, fc.intercept, fc.r2), "",
         three ? fmt("%.2f %s", cpu_growth, span.c_str()) : "", fmt("linear (<= %.2f)", LINEAR_TOLERANCE),
         three ? verdict(cpu_growth <= LINEAR_TOLERANCE) : "needs 3 sizes"});
    add({"7", fmt("%s peak RSS", kind), fmt("%.2f MB/MB + %.1f MB (R^2 %.4f)", fm.slope, fm.intercept, fm.r2), "",
         three ? fmt("%.2f %s", mem_growth, span.c_str()) : "",
         fmt("linear (<= %.2f), <= %.2f MB/MB", LINEAR_TOLERANCE, peak_per_mb),
         three ? verdict(mem_growth <= LINEAR_TOLERANCE && fm.slope <= peak_per_mb) : "needs 3 sizes"});
}

// The throughput rows of one size: tools/call against Node and against the bare POST,
// resources/read against tools/call.
void size_rows(const LargeFigure& tool, const LargeFigure& resource, const NodeFloor& node, double node_rate,
               double post_seconds) {
    const double rate = tool.mb / tool.seconds;
    const std::string kind = "tools/call transcript";
    const double node_target = tool.mb <= SMALL_RESULT_MB ? SMALL_NODE_TARGET : NODE_TARGET;
    add({"5", fmt("%s, %.1f MB result (%.1f MB response)", kind.c_str(), tool.mb, tool.response_mb),
         fmt("%.1f MB/s (%.0f ms)", rate, tool.seconds * 1e3),
         node.failure.empty() ? fmt("%.1f MB/s (Node parse+stringify)", node_rate) : node.failure,
         node.failure.empty() ? fmt("%.2fx", rate / node_rate) : "", fmt(">= %.1fx", node_target),
         node.failure.empty() ? verdict(rate >= node_target * node_rate) : "no floor"});
    if (tool.mb <= SMALL_RESULT_MB) {
        add_against_floor("5", fmt("%s, %.1f MB result: time", kind.c_str(), tool.mb), "%.2f ms", tool.seconds * 1e3,
                          post_seconds * 1e3, "bare POST of the reply", Bound::at_most, SMALL_POST_TARGET);
    } else {
        add_against_floor("5", fmt("%s, %.1f MB result: throughput", kind.c_str(), tool.mb), "%.1f MB/s", rate,
                          tool.mb / post_seconds, "bare POST of the reply", Bound::at_least, POST_TARGET);
    }
    const double resource_rate = resource.mb / resource.seconds;
    add_against_floor("5", fmt("resources/read transcript, %.1f MB result (%.1f MB response)", resource.mb,
                               resource.response_mb),
                      "%.1f MB/s", resource_rate, rate, "tools/call", Bound::at_least, RESOURCE_TARGET);
    add({"5", fmt("first call of a fresh gateway, %.1f MB result", tool.mb),
         fmt("tools/call %.1f MB/s (%.0f ms), resources/read %.1f MB/s", tool.mb / tool.first_seconds,
             tool.first_seconds * 1e3, resource.mb / resource.first_seconds),
         fmt("%.1f MB/s (bare POST of the reply)", tool.mb / post_seconds),
         fmt("%.2fx", post_seconds / tool.first_seconds), "(no target)", ""});
    for (const LargeFigure* fig : {&tool, &resource}) {
        const double limit = PEAK_RSS_FACTOR * fig->mb + PEAK_RSS_SLACK_MB;
        add({"5", fmt("%s, %.1f MB result: peak RSS", fig == &tool ? kind.c_str() : "resources/read transcript", fig->mb),
             fmt("%.1f MB", fig->peak_mb), "", fmt("%.2fx result", fig->peak_mb / fig->mb), fmt("<= %.1f MB", limit),
             verdict(fig->peak_mb <= limit)});
    }
}

}  // namespace

void bench_large(const Options& o, const Plan& plan) {
    std::vector<LargeFigure> tool_figs, resource_figs;
    const std::string tool_line = tool_call(2, "kavra_get_video_transcript", R"({"videoId":"synthetic"})");
    const std::string resource_line = request(2, "resources/read", R"({"uri":"kavra://videos/synthetic/transcript"})");
    auto tool_ok = [](std::string_view r) {
        require(r.starts_with(R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"kavra_get_video_transcript returned status ready.")"),
                "kavra_get_video_transcript", r);
    };
    auto resource_ok = [](std::string_view r) {
        require(r.starts_with(R"({"id":2,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"application/json","text":"Kavra transcript for video synthetic\n\n{)"),
                "resources/read", r);
    };
    const char* tmpdir = std::getenv("TMPDIR");
    for (double size : o.sizes_mb) {
        DemoDaemon daemon(o, size);
        // The daemon's reply, byte for byte, for Node; and its size.
        const std::string file = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kavra-bench-reply-" +
                                 std::to_string(::getpid()) + ".json";
        const CurlRun fetched =
            curl_post(o, daemon, "db.get_video_transcript", R"({"layer":"search","videoId":"synthetic"})", 1, file);
        const double reply_mb = static_cast<double>(fetched.bytes) / BYTES_PER_MB;
        const NodeFloor node = node_round_trip(o, file, plan.node_reps(size));
        ::unlink(file.c_str());
        const double node_rate = node.failure.empty() ? reply_mb / node.seconds : 0;
        // The floor: the same reply fetched by a bare POST, nothing done with it.
        const CurlRun post = curl_post(o, daemon, "db.get_video_transcript", R"({"layer":"search","videoId":"synthetic"})",
                                       plan.large_reps(size));

        const LargeFigure tool = large_runs(o, daemon, plan.large_reps(size), reply_mb, tool_line, tool_ok);
        const LargeFigure resource = large_runs(o, daemon, plan.large_reps(size), reply_mb, resource_line, resource_ok);
        size_rows(tool, resource, node, node_rate, post.median_s);
        tool_figs.push_back(tool);
        resource_figs.push_back(resource);
    }
    growth_rows("tools/call transcript", tool_figs, TOOL_PEAK_PER_MB);
    growth_rows("resources/read transcript", resource_figs, RESOURCE_PEAK_PER_MB);
}

}  // namespace kavra::bench
