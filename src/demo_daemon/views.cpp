/*
 * Derives what the methods serve from the library's plain lists, working it out afresh on each
 * call and storing nothing back. Records are copied before counts are added, so the library's own
 * stay as loaded. The lists of videos and moments hold pointers into the library, good only while
 * it is unchanged.
 */
#include "demo_daemon/views.hpp"

#include <algorithm>
#include <cmath>

namespace kavra::demo {

std::vector<const Video*> videos_in(const Library& library, std::string_view workspace_id) {
    std::vector<const Video*> out;
    for (const Video& v : library.videos) {
        if (v.workspace_id == workspace_id) out.push_back(&v);
    }
    return out;
}

json::Array sources_of(const Library& library, std::string_view workspace_id) {
    json::Array out;
    for (const Source& s : library.sources) {
        if (s.workspace_id != workspace_id) continue;
        json::Object record = s.record;
        std::size_t count = 0;
        // Goes through all the library's videos once per source, and workspace_record pays for
        // that too although it needs only the number of sources.
        for (const Video& v : library.videos) count += v.source_id == s.id ? 1 : 0;
        record.insert("videoCount", count);
        out.emplace_back(std::move(record));
    }
    return out;
}

json::Value workspace_record(const Library& library, const Workspace& workspace,
                             std::string_view active_id) {
    json::Object record = workspace.record;
    record.insert("isActive", workspace.id == active_id);
    record.insert("videoCount", videos_in(library, workspace.id).size());
    record.insert("sourceCount", sources_of(library, workspace.id).size());
    return record;
}

std::vector<const Moment*> by_start_time(const Video& video) {
    std::vector<const Moment*> out;
    for (const Moment& m : video.moments) out.push_back(&m);
    // The stable order matters for paging: repeated requests must cut their pages from the same
    // sequence, even where moments start together.
    std::stable_sort(out.begin(), out.end(),
                     [](const Moment* a, const Moment* b) { return a->start < b->start; });
    return out;
}

// Both ranges leave out their end, so [0, 5) and [5, 9) do not overlap: 5 < 5 is false.
bool overlaps(double a_start, double a_end, double b_start, double b_end) {
    return a_start < b_end && b_start < a_end;
}

const std::string* text_field(const json::Object& record, std::string_view name) {
    const json::Value* v = record.find(name);
    return v != nullptr ? v->if_string() : nullptr;
}

const std::string* text_field(const json::Value& record, std::string_view name) {
    const json::Object* o = record.if_object();
    return o != nullptr ? text_field(*o, name) : nullptr;
}

// 2.0625 becomes 2062.5, rounds to 2063 and gives 2.063; halves go away from zero.
double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

json::Value optional_value(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
}

}  // namespace kavra::demo
