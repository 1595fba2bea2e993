// Whole-process benchmarks of kavra-mcp. Every figure is a median over repeated runs,
// and every target is a ratio to a floor measured in the same run on the same machine:
// the line-echo program for start-up and round trips, a libcurl client and a client of
// the socket calls alone for daemon calls,
// Node's JSON.parse + JSON.stringify for large results. Floor and gateway runs alternate,
// so that both see the same drift of the machine.
//
//   process_bench [--quick] [--large-only] [--calls-only] [--sizes=1,16,64] [--out=FILE]
//                 [--gateway=PATH] [--daemon=PATH] [--echo=PATH] [--curl-post=PATH]
//                 [--bare-post=PATH] [--node=node]
//
// --calls-only measures the tools/call rows alone (items 4 and 8's single call), for
// comparing builds of the daemon client: run it with --gateway= of each in turn.
//
// Prints a markdown table (item, figure, value, floor, ratio, target, met or MISSED) as
// the figures come, and writes it to FILE ordered by item. Runs demo daemons on free
// loopback ports and stops them again. Reads VmRSS and VmHWM from /proc, so it runs on
// Linux.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "families.hpp"
#include "options.hpp"
#include "processes.hpp"
#include "report.hpp"

int main(int argc, char** argv) {
    using namespace kavra::bench;
    ::signal(SIGPIPE, SIG_IGN);
    const Options o = parse_options(argc, argv);
    const Plan plan = o.quick ? Plan::quick() : Plan{};
    for (const std::string& p : {o.gateway, o.daemon, o.echo, o.curl_post, o.bare_post}) {
        if (::access(p.c_str(), X_OK) != 0) fatal("%s is not an executable; build it first", p.c_str());
    }

    print_header();
    if (o.calls_only) {
        bench_tool_call(o, plan);
        bench_single_concurrent_call(o, plan);
    } else if (!o.large_only) {
        bench_startup(o, plan);
        bench_link_cost(o, plan);
        bench_idle(o, plan);
        bench_round_trips(o, plan);
        bench_tools_list(o, plan);
        bench_tool_call(o, plan);
    }
    if (!o.calls_only) {
        bench_large(o, plan);
        bench_concurrency(o, plan);
    }

    if (!o.out.empty() && !write_rows(o.out)) fatal("cannot write %s", o.out.c_str());
    std::printf("\n%zu of %zu targets missed\n", missed_count(), row_count());
    return 0;
}
