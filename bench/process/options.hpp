// process_bench's command line, and how many runs and messages each figure takes.
#pragma once

#include <string>
#include <vector>

namespace kavra::bench {

struct Options {
    bool quick = false;
    bool large_only = false;  // items 5 and 7 alone
    bool calls_only = false;  // the tools/call rows of items 4 and 8 alone
    std::vector<double> sizes_mb{1, 16, 64};
    std::string out;
    std::string gateway;
    std::string daemon;
    std::string echo;
    std::string curl_post;
    std::string bare_post;
    std::string node = "node";
};

// Counts of runs and messages; --quick shrinks them for a smoke run.
struct Plan {
    int startup_reps = 101;
    int round_trip_runs = 5;
    int round_trips = 20'000;
    int pipelined_runs = 3;
    int pipelined_messages = 200'000;
    int tools_list_runs = 5;
    int tools_list_round_trips = 2'000;
    int tool_call_runs = 5;
    int tool_calls = 1'000;
    int first_call_reps = 11;
    int idle_reps = 5;
    int overlap_runs = 5;
    int large_reps(double mb) const { return mb <= 2 ? 7 : 5; }
    int node_reps(double mb) const { return mb <= 2 ? 9 : mb <= 20 ? 5 : 3; }

    static Plan quick();
};

// Exits with the usage text (status 2) on an argument it does not know.
Options parse_options(int argc, char** argv);

}  // namespace kavra::bench
