/*
 * Starts demo daemons as child processes and runs gateways and floor clients against them. A
 * DemoDaemon holds its process and port; gateway_env passes that port to a gateway through the
 * environment, while the floor clients get it inside a URL argument. A gateway comes back warmed
 * up and still running, for the caller to close and finish, whereas a floor client runs to its end
 * here and its single output line becomes a CurlRun.
 */
#include "demo.hpp"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "demo_daemon/daemon.hpp"
#include "messages.hpp"
#include "processes.hpp"

namespace kavra::bench {

namespace {

// A large synthetic transcript takes a while to make.
constexpr std::chrono::seconds DAEMON_START_LIMIT{300};

}  // namespace

DemoDaemon::DemoDaemon(const Options& o, double synthetic_mb, int delay_ms) {
    std::vector<std::string> args;
    if (delay_ms > 0) {
        args.push_back("--delay-ms");
        args.push_back(std::to_string(delay_ms));
    }
    if (synthetic_mb > 0) {
        args.push_back("--synthetic-transcript-mb");
        // A stream writes 16 as "16" and 0.5 as "0.5", where std::to_string would pad both to six
        // decimals.
        std::ostringstream mb;
        mb << synthetic_mb;
        args.push_back(mb.str());
    }
    e2e::ListeningDaemon started = must(e2e::start_demo_daemon(o.daemon, args, DAEMON_START_LIMIT), "starting the demo daemon");
    port_ = started.port;
    process_.emplace(std::move(started.process));
    stop_on_fatal(process_->pid());
}

DemoDaemon::~DemoDaemon() {
    // Withdrawn while process_ still holds the pid: after the reset there is none to read, and the
    // system may give the number to another process.
    forget_on_fatal(process_->pid());
    process_.reset();
}

std::string DemoDaemon::url() const {
    // A numeric address, because bench_bare_post accepts only digits and dots as the host and
    // would reject a name.
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(demo::RPC_PATH);
}

std::vector<std::string> gateway_env(const DemoDaemon& daemon) {
    return e2e::clean_environment({"KAVRA_DAEMON_PORT=" + std::to_string(daemon.port())});
}

e2e::PipedChild warm_gateway(const Options& o, const std::vector<std::string>& env) {
    e2e::PipedChild c = spawn({o.gateway}, env);
    send(c, INITIALIZE);
    expect_line(c, "initialize");
    // Uses up id 1, so callers number their own calls from 2.
    send(c, tool_call(1, "kavra_status"));
    require_status_ready(expect_line(c, "kavra_status"));
    return c;
}

namespace {

// Runs a floor client (bench_curl_post or bench_bare_post) and reads its one line.
CurlRun post_client(const std::string& program, const char* name, const DemoDaemon& daemon, std::string_view method,
                    std::string_view params, int count, const std::string& save) {
    std::vector<std::string> argv{program, daemon.url(), std::string(method), std::string(params),
                                  std::to_string(count)};
    if (!save.empty()) argv.push_back(save);
    e2e::PipedChild c = spawn(argv);
    c.close_input();
    std::string line(expect_line(c, name));
    // Waits for the exit before the line is parsed, since the status and the CPU time are known
    // only then.
    const e2e::ChildExit exit = finish(c);
    if (!succeeded(exit)) fatal("%s failed", name);
    CurlRun run;
    long long total = 0, median_ns = 0;
    // "requests 200 total_ns 50000000 median_ns 240000 bytes 512" gives total_s 0.05 and median_s
    // 0.00024.
    if (std::sscanf(line.c_str(), "requests %ld total_ns %lld median_ns %lld bytes %zu", &run.requests, &total,
                    &median_ns, &run.bytes) != 4)
        fatal("%s said: %s", name, line.c_str());
    run.total_s = static_cast<double>(total) / 1e9;
    run.median_s = static_cast<double>(median_ns) / 1e9;
    // Includes process start-up and the untimed first request, which total_s and requests leave
    // out.
    run.cpu_s = exit.cpu_seconds;
    return run;
}

}  // namespace

CurlRun curl_post(const Options& o, const DemoDaemon& daemon, std::string_view method, std::string_view params,
                  int count, const std::string& save) {
    return post_client(o.curl_post, "bench_curl_post", daemon, method, params, count, save);
}

CurlRun bare_post(const Options& o, const DemoDaemon& daemon, std::string_view method, std::string_view params,
                  int count) {
    // The save name stays empty because bench_bare_post exits with its usage message when given a
    // fifth argument.
    return post_client(o.bare_post, "bench_bare_post", daemon, method, params, count, {});
}

}  // namespace kavra::bench
