// The JSON layer on a 16 MB transcript document, against Node's JSON.parse and
// JSON.stringify on the same bytes, measured in the same run. The document comes from
// the demo daemon's synthetic transcript generator, with word timings and an embedding
// in every segment.
//
//   json_bench [--mb=16] [--rounds=3] [--reps=5] [--node=node] [google benchmark flags]
//
// Every benchmark is one pass over the whole document per repetition; the figures
// compared are medians over all repetitions of all rounds. Node's times come from
// node_floor.mjs (run at the start of each round) and are fed in as manual times, so
// both sides show up in the same table. The process allocator is mimalloc, as in kavra-mcp
// (unless the build leaves mimalloc out).
#if KAVRA_MIMALLOC
#include <mimalloc-new-delete.h>
#endif

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo_daemon/library.hpp"
#include "demo_daemon/synthetic.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "stats.hpp"

#ifndef KAVRA_BENCH_DIR
#define KAVRA_BENCH_DIR "bench"
#endif

namespace {

namespace json = kavra::json;
using kavra::bench::BYTES_PER_MB;
using kavra::bench::median;

constexpr double PARSE_TARGET = 4.0;        // times Node's JSON.parse throughput
constexpr double WRITE_TARGET = 4.0;        // times Node's JSON.stringify throughput
constexpr double REPLY_PARSE_MB_S = 1000;   // a daemon reply read as the gateway reads it, at least
// Word timings and a small embedding per segment: more numbers and nested arrays than
// the transcripts the demo daemon serves.
constexpr kavra::demo::SegmentExtras DOCUMENT_EXTRAS{.word_times = true, .embedding_size = 4};

struct Options {
    double mb = 16;
    int rounds = 3;
    int reps = 5;  // per round
    std::string node = "node";
};

std::string document;            // the compact bytes every benchmark works on
std::shared_ptr<const std::string> shared_reply;  // the document as the data of a daemon reply
json::Value parsed_document;     // the same, read once, for the writers

struct NodeSamples {
    std::vector<double> parse_s;
    std::vector<double> stringify_s;
    std::string failure;  // why there are none
};

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<double> seconds_from(const json::Value* list) {
    std::vector<double> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const json::Value& v : list->as_array())
        if (v.is_number()) out.push_back(v.to_double() / 1e9);
    return out;
}

// Runs Node's parse and stringify over the document's bytes, written to a temporary file.
NodeSamples run_node(const Options& options) {
    NodeSamples samples;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kavra-json-bench-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        samples.failure = "cannot create a temporary file";
        return samples;
    }
    bool written = ::write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
    ::close(fd);
    std::string output;
    if (written) {
        const std::string command = shell_quote(options.node) + " " + shell_quote(KAVRA_BENCH_DIR "/node_floor.mjs") +
                                    " " + shell_quote(path) + " " + std::to_string(options.reps);
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
            if (::pclose(p) != 0) output.clear();
        }
    }
    ::unlink(path.c_str());
    auto result = json::parse(output);
    if (!written || !result || !result->is_object()) {
        samples.failure = "node did not run (" + options.node + ")";
        return samples;
    }
    samples.parse_s = seconds_from(result->find("parseNs"));
    samples.stringify_s = seconds_from(result->find("stringifyNs"));
    if (samples.parse_s.empty() || samples.stringify_s.empty()) samples.failure = "node gave no samples";
    return samples;
}

void set_throughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document.size()));
}

void bench_parse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = json::parse(document);
        if (!value) state.SkipWithError(value.error().c_str());
        benchmark::DoNotOptimize(value);
        // The value is freed inside the timed region: the gateway pays for that too.
    }
    set_throughput(state);
}

// As the daemon client reads a large reply: its members handed out, two levels built as
// a tree (the reply and its data), deeper values kept as their canonical text, shared
// with the reply body when large.
void bench_parse_reply(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<json::Member> members;
        bool is_object = false;
        auto value = json::parse_keeping_top_members(*shared_reply, shared_reply, members, is_object, 2);
        if (!value) state.SkipWithError(value.error().c_str());
        benchmark::DoNotOptimize(members);
    }
    set_throughput(state);
}

void bench_write_compact(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = json::to_compact(parsed_document);
        benchmark::DoNotOptimize(out);
    }
    set_throughput(state);
}

void bench_write_pretty(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = json::to_pretty(parsed_document);
        benchmark::DoNotOptimize(out);
    }
    set_throughput(state);
}

// One iteration per repetition, timed by Node's own clock.
void bench_node(benchmark::State& state, std::shared_ptr<const std::vector<double>> samples,
                std::shared_ptr<std::size_t> next) {
    for (auto _ : state) state.SetIterationTime((*samples)[(*next)++ % samples->size()]);
    set_throughput(state);
}

// Keeps the time of every repetition, so the comparison uses the same statistic
// (the median) on both sides.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds;  // per benchmark, per repetition

    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // Shows only the aggregates; keeps the single repetitions.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> aggregates;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate) {
                aggregates.push_back(r);
            } else if (!r.error_occurred && r.iterations > 0) {
                seconds[r.run_name.function_name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
            }
        }
        if (!aggregates.empty()) ConsoleReporter::ReportRuns(aggregates);
    }
};

Options take_options(int& argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--mb=")) {
            o.mb = std::atof(a.c_str() + 5);
        } else if (a.starts_with("--reps=")) {
            o.reps = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a.starts_with("--rounds=")) {
            o.rounds = std::max(1, std::atoi(a.c_str() + 9));
        } else if (a.starts_with("--node=")) {
            o.node = a.substr(7);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = take_options(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    namespace demo = kavra::demo;
    document = demo::make_synthetic_transcript(static_cast<std::size_t>(options.mb * BYTES_PER_MB), DOCUMENT_EXTRAS)
                   .data_text(demo::TRANSCRIPT_LAYERS[demo::SEARCH_LAYER]);
    auto first = json::parse(document);
    if (!first) {
        std::fprintf(stderr, "the benchmark document does not read back: %s\n", first.error().c_str());
        return 1;
    }
    parsed_document = std::move(*first);
    if (json::to_compact(parsed_document) != document) {
        std::fprintf(stderr, "the benchmark document does not write back to the same bytes\n");
        return 1;
    }
    shared_reply = std::make_shared<const std::string>(R"({"data":)" + document + R"(,"id":1,"ok":true})");
    std::printf("document: %zu bytes of compact JSON\n", document.size());
    std::fflush(stdout);

    // Rounds of Node then the JSON layer, so that both sides see the same drift of the
    // machine; the medians are taken over all rounds.
    RecordingReporter reporter;
    std::string node_failure;
    for (int round = 0; round < options.rounds; ++round) {
        const NodeSamples node = run_node(options);
        node_failure = node.failure;
        const int reps = options.reps;
        if (node.failure.empty()) {
            auto parse = std::make_shared<const std::vector<double>>(node.parse_s);
            auto stringify = std::make_shared<const std::vector<double>>(node.stringify_s);
            benchmark::RegisterBenchmark("node/JSON.parse", bench_node, parse, std::make_shared<std::size_t>(0))
                ->UseManualTime()->Iterations(1)->Repetitions(static_cast<int>(parse->size()));
            benchmark::RegisterBenchmark("node/JSON.stringify", bench_node, stringify, std::make_shared<std::size_t>(0))
                ->UseManualTime()->Iterations(1)->Repetitions(static_cast<int>(stringify->size()));
        }
        benchmark::RegisterBenchmark("kavra/parse", bench_parse)->UseRealTime()->Iterations(1)->Repetitions(reps);
        benchmark::RegisterBenchmark("kavra/parse_reply", bench_parse_reply)->UseRealTime()->Iterations(1)->Repetitions(reps);
        benchmark::RegisterBenchmark("kavra/write_compact", bench_write_compact)->UseRealTime()->Iterations(1)->Repetitions(reps);
        benchmark::RegisterBenchmark("kavra/write_pretty", bench_write_pretty)->UseRealTime()->Iterations(1)->Repetitions(reps);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
    }
    benchmark::Shutdown();

    auto mb_per_s = [&](const std::string& name) {
        const double s = median(reporter.seconds[name]);
        return s > 0 ? static_cast<double>(document.size()) / BYTES_PER_MB / s : 0.0;
    };
    std::printf("\nJSON layer, %.1f MB document, medians of %d passes per side (MB = 10^6 bytes)\n\n",
                document.size() / BYTES_PER_MB, options.rounds * options.reps);
    std::printf("| figure | kavra MB/s | Node MB/s | ratio | target | |\n|---|---|---|---|---|---|\n");
    struct Row {
        const char* label;
        const char* ours;
        const char* theirs;
        double target;
    };
    const Row rows[] = {
        {"parse (vs JSON.parse)", "kavra/parse", "node/JSON.parse", PARSE_TARGET},
        {"compact write (vs JSON.stringify)", "kavra/write_compact", "node/JSON.stringify", WRITE_TARGET},
        {"pretty write (no floor)", "kavra/write_pretty", nullptr, 0},
        {"parse of a daemon reply (two levels built, the rest kept as text)", "kavra/parse_reply", nullptr,
         REPLY_PARSE_MB_S},
    };
    for (const Row& row : rows) {
        const double ours = mb_per_s(row.ours);
        if (row.theirs == nullptr && row.target > 0) {  // an absolute target, in MB/s
            std::printf("| %s | %.0f | | | >= %.0f MB/s | %s |\n", row.label, ours, row.target,
                        ours >= row.target ? "met" : "MISSED");
            continue;
        }
        if (row.theirs == nullptr || !node_failure.empty()) {
            std::printf("| %s | %.0f | %s | | | |\n", row.label, ours, row.theirs ? node_failure.c_str() : "");
            continue;
        }
        const double theirs = mb_per_s(row.theirs);
        const double ratio = theirs > 0 ? ours / theirs : 0;
        std::printf("| %s | %.0f | %.0f | %.2fx | >= %.1fx | %s |\n", row.label, ours, theirs, ratio, row.target,
                    ratio >= row.target ? "met" : "MISSED");
    }
    return 0;
}
