// The daemon side of process_bench: demo daemons on free loopback ports, the gateway's
// environment that points at one, and the two clients that are the floors of daemon
// calls (libcurl's, and one of the socket calls alone).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/child_process.hpp"
#include "options.hpp"

namespace kavra::bench {

// A demo daemon on a free port, stopped when it goes out of scope.
class DemoDaemon {
public:
    // synthetic_mb > 0: with a synthetic transcript of that size; delay_ms > 0: each
    // request answered that late.
    DemoDaemon(const Options& o, double synthetic_mb, int delay_ms = 0);
    ~DemoDaemon();
    DemoDaemon(const DemoDaemon&) = delete;
    DemoDaemon& operator=(const DemoDaemon&) = delete;

    int port() const { return port_; }
    std::string url() const;

private:
    int port_ = 0;
    std::optional<e2e::BackgroundProcess> process_;
};

// The gateway's environment, with the daemon's port.
std::vector<std::string> gateway_env(const DemoDaemon& daemon);

// A gateway that has answered initialize and one kavra_status call (which loads
// libcurl), ready for timed calls.
e2e::PipedChild warm_gateway(const Options& o, const std::vector<std::string>& env);

struct CurlRun {
    double total_s = 0;
    double median_s = 0;  // of one request
    double cpu_s = 0;     // of the whole client process
    long requests = 0;
    std::size_t bytes = 0;
};

// bench_curl_post: `count` POSTs of the method with its params; the last reply body is
// saved to `save` when given.
CurlRun curl_post(const Options& o, const DemoDaemon& daemon, std::string_view method, std::string_view params,
                  int count, const std::string& save = {});
// bench_bare_post, the same POSTs with the socket calls alone.
CurlRun bare_post(const Options& o, const DemoDaemon& daemon, std::string_view method, std::string_view params,
                  int count);

}  // namespace kavra::bench
