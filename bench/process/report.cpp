/*
 * Collects the benchmark's rows in one list shared by the whole process. add() prints a row at
 * once and then stores it; add_against_floor() formats a measured pair and passes it to add(). The
 * file and the counts come from the stored rows, so they cover only what was added before the
 * call.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <vector>

namespace kavra::bench {

namespace {

constexpr const char* HEADER = "| # | figure | value | floor | ratio | target | |\n|---|---|---|---|---|---|---|\n";

std::vector<Row> rows;

}  // namespace

std::string fmt(const char* format, ...) {
    char buf[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void print_header() { std::fputs(HEADER, stdout); }

void add(Row row) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.item.c_str(), row.figure.c_str(), row.value.c_str(),
                row.floor.c_str(), row.ratio.c_str(), row.target.c_str(), row.verdict.c_str());
    // Without the flush, rows would sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
    rows.push_back(std::move(row));
}

void add_against_floor(std::string item, std::string figure, const char* unit_format, double value, double floor,
                       const char* floor_name, Bound bound, double target) {
    // One decimal unless the target needs two (1.25).
    const std::string one_decimal = fmt("%.1f", target);
    // A target of 1.5 survives the trip through "1.5" and is kept; 1.25 becomes "1.2", which reads
    // back as a different number, so two decimals are used.
    const std::string ratio = std::stod(one_decimal) == target ? one_decimal : fmt("%.2f", target);
    // Judged on the unrounded figures: 15.04 against a floor of 10 with at most 1.5 is MISSED,
    // though the ratio prints as 1.50x.
    const bool met = bound == Bound::at_most ? value <= target * floor : value >= target * floor;
    add({std::move(item), std::move(figure), fmt(unit_format, value), fmt(unit_format, floor) + " (" + floor_name + ")",
         fmt("%.2fx", value / floor), (bound == Bound::at_most ? "<= " : ">= ") + ratio + "x", verdict(met)});
}

bool write_rows(const std::string& path) {
    std::vector<Row> sorted = rows;
    // Items compare as numbers, so each must begin with digits or stoi throws. The stable sort
    // keeps rows of one item in the order they were measured.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Row& a, const Row& b) { return std::stoi(a.item) < std::stoi(b.item); });
    std::ofstream out(path);
    out << HEADER;
    for (const Row& r : sorted)
        out << "| " << r.item << " | " << r.figure << " | " << r.value << " | " << r.floor << " | " << r.ratio << " | "
            << r.target << " | " << r.verdict << " |\n";
    return static_cast<bool>(out);
}

std::size_t missed_count() {
    // Rows with an empty verdict, such as the link cost, are not counted as missed.
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.verdict == "MISSED"; }));
}

std::size_t row_count() { return rows.size(); }

}  // namespace kavra::bench
