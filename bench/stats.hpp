// Figures from samples, shared by the benchmarks.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace kavra::bench {

// Every MB the benchmarks report is 10^6 bytes.
inline constexpr double BYTES_PER_MB = 1e6;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

// The middle sample, or the mean of the two middle ones; 0 without samples.
double median(std::vector<double> samples);

// Runs the floor and the subject in alternation, `runs` times each, so that both see the
// same drift of the machine: the median of each.
struct Medians {
    double floor = 0;
    double subject = 0;
};
Medians alternate(int runs, const std::function<double()>& floor, const std::function<double()>& subject);

// y = slope * x + intercept by least squares, with the coefficient of determination.
struct LinearFit {
    double slope = 0;
    double intercept = 0;
    double r2 = 0;
};
// All zero with fewer than two distinct x.
LinearFit fit(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace kavra::bench
