// The benchmark families of process_bench, by the item numbers of its report. Each
// measures the gateway and its floor in alternation and adds its rows to the report.
#pragma once

#include "options.hpp"

namespace kavra::bench {

// startup.cpp: items 1 and 6.
void bench_startup(const Options& o, const Plan& plan);
void bench_link_cost(const Options& o, const Plan& plan);
void bench_idle(const Options& o, const Plan& plan);
// round_trips.cpp: items 2 and 3.
void bench_round_trips(const Options& o, const Plan& plan);
void bench_tools_list(const Options& o, const Plan& plan);
// tool_call.cpp: items 1 and 4.
void bench_tool_call(const Options& o, const Plan& plan);
// large_results.cpp: items 5 and 7.
void bench_large(const Options& o, const Plan& plan);
// concurrency.cpp: item 8; the single call in concurrent mode alone.
void bench_concurrency(const Options& o, const Plan& plan);
void bench_single_concurrent_call(const Options& o, const Plan& plan);

}  // namespace kavra::bench
