// Pieces of the library as several methods serve them: a workspace's videos and
// sources, workspace records, moments in time order, and small value helpers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo_daemon/library.hpp"
#include "json/value.hpp"

namespace kavra::demo {

// How messages name each kind of indexing, per INDEX_KINDS.
inline constexpr std::array<std::string_view, 3> INDEX_KIND_LABELS{
    "transcription", "visual analysis", "people detection"};

std::vector<const Video*> videos_in(const Library& library, std::string_view workspace_id);
// The workspace's sources as served, each with its "videoCount".
json::Array sources_of(const Library& library, std::string_view workspace_id);
// A workspace as served, with "isActive", "videoCount" and "sourceCount".
json::Value workspace_record(const Library& library, const Workspace& workspace,
                             std::string_view active_id);
// The video's moments by start time; moments that start together keep library order.
std::vector<const Moment*> by_start_time(const Video& video);

bool overlaps(double a_start, double a_end, double b_start, double b_end);
// A string member of a record; null when absent or of another kind.
const std::string* text_field(const json::Object& record, std::string_view name);
const std::string* text_field(const json::Value& record, std::string_view name);
// Rounded to three decimals, as counts of seconds and scores are served.
double round3(double x);
// The text, or null.
json::Value optional_value(const std::optional<std::string>& text);

}  // namespace kavra::demo
