/*
 * Turns the command line into the Options that main hands to every benchmark family, and supplies
 * the reduced Plan that main picks when quick is set. Program paths start from build-time macros,
 * and arguments then override them from left to right, so the last of a repeated option wins.
 */
#include "options.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#ifndef KAVRA_GATEWAY_PATH
// main checks these paths with access(), which does not search PATH, so a bare fallback name is
// found only in the current directory.
#define KAVRA_GATEWAY_PATH "kavra-mcp"
#endif
#ifndef KAVRA_DEMO_DAEMON_PATH
#define KAVRA_DEMO_DAEMON_PATH "kavra-demo-daemon"
#endif
#ifndef KAVRA_LINE_ECHO_PATH
#define KAVRA_LINE_ECHO_PATH "bench_line_echo"
#endif
#ifndef KAVRA_CURL_POST_PATH
#define KAVRA_CURL_POST_PATH "bench_curl_post"
#endif
#ifndef KAVRA_BARE_POST_PATH
#define KAVRA_BARE_POST_PATH "bench_bare_post"
#endif

namespace kavra::bench {

// Large-result repetitions stay as they are, since large_reps and node_reps depend on the size
// alone; only a shorter --sizes list cuts them.
Plan Plan::quick() {
    Plan p;
    p.startup_reps = 11;
    p.round_trip_runs = 1;
    p.round_trips = 2'000;
    p.pipelined_runs = 1;
    p.pipelined_messages = 20'000;
    p.tools_list_runs = 1;
    p.tools_list_round_trips = 200;
    p.tool_call_runs = 1;
    p.tool_calls = 100;
    p.first_call_reps = 3;
    p.idle_reps = 1;
    p.overlap_runs = 1;
    return p;
}

Options parse_options(int argc, char** argv) {
    Options o;
    o.gateway = KAVRA_GATEWAY_PATH;
    o.daemon = KAVRA_DEMO_DAEMON_PATH;
    o.echo = KAVRA_LINE_ECHO_PATH;
    o.curl_post = KAVRA_CURL_POST_PATH;
    o.bare_post = KAVRA_BARE_POST_PATH;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Matches only name=text: "--out=x" gives "x", "--out=" an empty string, and "--out"
        // nothing, which ends in the usage text. The size test keeps a[name.size()] in range.
        auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (!a.starts_with(name) || a.size() <= name.size() || a[name.size()] != '=') return std::nullopt;
            return std::string(a.substr(name.size() + 1));
        };
        if (a == "--large-only") {
            o.large_only = true;
        } else if (a == "--calls-only") {
            o.calls_only = true;
        } else if (a == "--quick") {
            o.quick = true;
        } else if (auto v = value("--sizes")) {
            // The list replaces the defaults; entries that atof does not read as positive are
            // dropped, so "1,x,64" gives 1 and 64.
            o.sizes_mb.clear();
            std::stringstream in(*v);
            std::string part;
            while (std::getline(in, part, ','))
                if (const double mb = std::atof(part.c_str()); mb > 0) o.sizes_mb.push_back(mb);
        } else if (auto v = value("--out")) {
            o.out = *v;
        } else if (auto v = value("--gateway")) {
            o.gateway = *v;
        } else if (auto v = value("--daemon")) {
            o.daemon = *v;
        } else if (auto v = value("--echo")) {
            o.echo = *v;
        } else if (auto v = value("--curl-post")) {
            o.curl_post = *v;
        } else if (auto v = value("--bare-post")) {
            o.bare_post = *v;
        } else if (auto v = value("--node")) {
            o.node = *v;
        } else {
            std::fprintf(stderr,
                         "usage: process_bench [--quick] [--large-only] [--calls-only] [--sizes=1,16,64] [--out=FILE] "
                         "[--gateway=PATH] [--daemon=PATH] [--echo=PATH] [--curl-post=PATH] [--bare-post=PATH] "
                         "[--node=node]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace kavra::bench
