/*
 * Reduces raw benchmark samples to medians and a fitted line, keeping no state between calls;
 * alternate collects its samples itself and passes them to median.
 */
#include "stats.hpp"

#include <algorithm>

namespace kavra::bench {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order survives; four samples average indexes 1 and 2.
double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

Medians alternate(int runs, const std::function<double()>& floor, const std::function<double()>& subject) {
    std::vector<double> floors, subjects;
    for (int r = 0; r < runs; ++r) {
        floors.push_back(floor());
        subjects.push_back(subject());
    }
    return {median(floors), median(subjects)};
}

// y needs at least as many entries as x, since x.size() bounds both loops.
LinearFit fit(const std::vector<double>& x, const std::vector<double>& y) {
    LinearFit f;
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    // Equal x leave no slope to divide out: x = {2, 2} gives 2 * 8 - 4 * 4 = 0.
    if (x.size() < 2 || d == 0) return f;
    f.slope = (n * sxy - sx * sy) / d;
    f.intercept = (sy - f.slope * sx) / n;
    double ss_res = 0, ss_tot = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double e = y[i] - (f.slope * x[i] + f.intercept);
        ss_res += e * e;
        ss_tot += (y[i] - sy / n) * (y[i] - sy / n);
    }
    // Constant y makes ss_tot 0, so r2 becomes 1 instead of dividing by zero.
    f.r2 = ss_tot > 0 ? 1 - ss_res / ss_tot : 1;
    return f;
}

}  // namespace kavra::bench
