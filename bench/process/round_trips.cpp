// Items 2 and 3: ping round trips and pipelined pings against the line echo, and
// tools/list round trips against gateway pings.
#include <functional>
#include <thread>

#include "families.hpp"
#include "messages.hpp"
#include "processes.hpp"
#include "report.hpp"
#include "stats.hpp"

namespace kavra::bench {

namespace {

constexpr double ROUND_TRIP_TARGET = 1.5;  // ping round trip / floor round trip
constexpr double PIPELINED_TARGET = 0.6;   // ping throughput / floor throughput, at least
constexpr double TOOLS_LIST_TARGET = 3.0;  // tools/list round trip / ping round trip

// Seconds per round trip over `count` sequential requests made by make(i); check sees
// the last answer.
double sequential(const std::string& program, int count, const std::function<std::string(long)>& make,
                  const std::function<void(std::string_view)>& check) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (long i = 1; i <= count; ++i) lines.push_back(make(i));
    e2e::PipedChild c = spawn({program});
    std::string_view last;
    const auto t0 = Clock::now();
    for (const std::string& line : lines) {
        send(c, line);
        last = expect_line(c, "round trip");
    }
    const double s = seconds_since(t0) / count;
    if (check) check(last);
    c.close_input();
    finish(c);
    return s;
}

// Messages per second with all `count` pings written at once.
double pipelined(const std::string& program, int count, bool is_gateway,
                 const std::vector<std::string>& env = e2e::clean_environment({})) {
    std::string all;
    for (long i = 1; i <= count; ++i) all += request(i, "ping");
    e2e::PipedChild c = spawn({program}, env);
    std::string last;
    const auto t0 = Clock::now();
    std::thread writer([&] {
        send(c, all);
        c.close_input();
    });
    for (int i = 0; i < count; ++i) {
        std::string_view line = expect_line(c, "pipelined");
        if (i + 1 == count) last = line;
    }
    const double s = seconds_since(t0);
    writer.join();
    if (is_gateway) require(last == pong(count), "pipelined ping", last);
    finish(c);
    return count / s;
}

std::string ping(long i) { return request(i, "ping"); }

}  // namespace

void bench_round_trips(const Options& o, const Plan& plan) {
    const long n = plan.round_trips;
    auto pong_last = [n](std::string_view last) { require(last == pong(n), "ping", last); };
    const Medians trip = alternate(
        plan.round_trip_runs, [&] { return sequential(o.echo, plan.round_trips, ping, nullptr); },
        [&] { return sequential(o.gateway, plan.round_trips, ping, pong_last); });
    add_against_floor("2", fmt("ping round trip (%d sequential)", plan.round_trips), "%.1f us", trip.subject * 1e6,
                      trip.floor * 1e6, "line echo", Bound::at_most, ROUND_TRIP_TARGET);

    const Medians rate = alternate(
        plan.pipelined_runs, [&] { return pipelined(o.echo, plan.pipelined_messages, false); },
        [&] { return pipelined(o.gateway, plan.pipelined_messages, true); });
    add_against_floor("2", fmt("ping pipelined (%d written at once)", plan.pipelined_messages), "%.0f msg/s",
                      rate.subject, rate.floor, "line echo", Bound::at_least, PIPELINED_TARGET);

    const std::vector<std::string> concurrent = e2e::clean_environment({"KAVRA_MCP_CONCURRENCY=4"});
    const Medians concurrent_rate = alternate(
        plan.pipelined_runs, [&] { return pipelined(o.echo, plan.pipelined_messages, false); },
        [&] { return pipelined(o.gateway, plan.pipelined_messages, true, concurrent); });
    add_against_floor("2", fmt("ping pipelined, concurrent mode N=4 (%d written at once)", plan.pipelined_messages),
                      "%.0f msg/s", concurrent_rate.subject, concurrent_rate.floor, "line echo", Bound::at_least,
                      PIPELINED_TARGET);
}

// Against gateway pings measured in alternation with it, not the ping figure above, so
// that both sides of the ratio see the same moment of the machine.
void bench_tools_list(const Options& o, const Plan& plan) {
    auto list = [](long i) { return request(i, "tools/list"); };
    auto check = [](std::string_view last) {
        require(last.find(R"("result":{"tools":[{)") != std::string_view::npos, "tools/list", last);
    };
    const Medians m = alternate(
        plan.tools_list_runs, [&] { return sequential(o.gateway, plan.tools_list_round_trips, ping, nullptr); },
        [&] { return sequential(o.gateway, plan.tools_list_round_trips, list, check); });
    add_against_floor("3", fmt("tools/list round trip (%d sequential)", plan.tools_list_round_trips), "%.1f us",
                      m.subject * 1e6, m.floor * 1e6, "gateway ping", Bound::at_most, TOOLS_LIST_TARGET);
}

}  // namespace kavra::bench
