// process_bench's report: a markdown table, one row per figure, printed as the figures
// come and written to a file ordered by item.
#pragma once

#include <cstddef>
#include <string>

namespace kavra::bench {

struct Row {
    std::string item, figure, value, floor, ratio, target, verdict;
};

// printf into a string (up to 255 bytes).
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* verdict(bool met);

// Whether a figure may be at most or must be at least `target` times its floor.
enum class Bound { at_most, at_least };

// A row that sets a figure against its floor: both in `unit_format` ("%.1f us"), the
// floor named, their ratio, the target ratio ("<= 1.5x") and the verdict.
void add_against_floor(std::string item, std::string figure, const char* unit_format, double value, double floor,
                       const char* floor_name, Bound bound, double target);

void print_header();
// Prints the row and keeps it for the file.
void add(Row row);
// The rows so far, by item number; false when the file cannot be written.
bool write_rows(const std::string& path);
std::size_t missed_count();
std::size_t row_count();

}  // namespace kavra::bench
