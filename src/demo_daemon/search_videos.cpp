// search.search_videos: videos ranked by how many query terms their title, metadata,
// transcript and moments hold.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "demo_daemon/methods.hpp"
#include "demo_daemon/params.hpp"
#include "demo_daemon/search.hpp"
#include "demo_daemon/views.hpp"

namespace kavra::demo {

namespace {

using Sources = std::array<bool, SEARCH_SOURCES.size()>;  // per SEARCH_SOURCES

// The moment modality that each of "audio", "vision" and "face" searches.
struct MomentSource {
    std::string_view source;
    std::size_t modality;  // into MOMENT_MODALITIES
};
// The numbers must follow the order of MOMENT_MODALITIES, and the names must occur in
// SEARCH_SOURCES, as search_video looks them up there without a check.
constexpr std::array<MomentSource, 3> MOMENT_SOURCES{{{"audio", 0}, {"vision", 1}, {"face", 2}}};

// Matches listed per result, and the number that gives a result full density.
constexpr std::size_t MATCHES_PER_RESULT = 5;

using Time = std::optional<std::pair<double, double>>;

struct Result {
    const Video* video;
    double score;
    std::vector<bool> matched;  // per term
    json::Array hits;
    // Times of the first timed hit added, not the earliest in the video; empty when only the title
    // or metadata matched.
    Time first_time;
};

// "searchSources": all when left out or empty.
std::expected<Sources, Failure> enabled_sources(const json::Object& options) {
    Sources enabled{};
    const json::Value* value = options.find("searchSources");
    // An explicit null counts as left out.
    if (value == nullptr || value->is_null()) {
        enabled.fill(true);
        return enabled;
    }
    const json::Array* list = value->if_array();
    if (list == nullptr) return Fail(invalid("searchSources must be an array"));
    for (const json::Value& s : *list) {
        if (!s.is_string()) return Fail(invalid("searchSources entries must be strings"));
        auto i = index_of(SEARCH_SOURCES, s.as_string());
        if (!i) {
            return Fail(invalid("unknown search source: " + s.as_string() + " (known: " +
                                join(SEARCH_SOURCES, ", ") + ")"));
        }
        // Setting a flag makes duplicates harmless and drops the caller's order.
        enabled[*i] = true;
    }
    // An empty list filters nothing.
    if (list->empty()) enabled.fill(true);
    return enabled;
}

// The hits of one video in every enabled source; nothing when no term matches.
std::optional<Result> search_video(const Video& v, const std::vector<std::string>& terms,
                                   const Sources& enabled) {
    // Dereferences the lookup unchecked, so it must be given names from SEARCH_SOURCES alone.
    auto on = [&](std::string_view source) { return enabled[*index_of(SEARCH_SOURCES, source)]; };
    Result r{&v, 0.0, std::vector<bool>(terms.size(), false), {}, std::nullopt};
    // Each source goes through here, so matched terms, hits and the first time stay in step. A
    // text without a match leaves no trace; an untimed hit gets null times.
    auto add_hit = [&](const Match& m, json::Object hit, Time time) {
        if (!m.any) return;
        merge(r.matched, m);
        hit.insert("startTime", time ? json::Value(time->first) : json::Value());
        hit.insert("endTime", time ? json::Value(time->second) : json::Value());
        // Sources are tried in a fixed order with the transcript ahead of the moments, so a
        // transcript hit at 40 s is kept over an audio moment at 5 s.
        if (time && !r.first_time) r.first_time = time;
        r.hits.emplace_back(std::move(hit));
    };
    if (on("video")) {
        add_hit(match_terms(terms, v.title_words),
                json::Object{{"source", "video"}, {"field", "title"}, {"text", v.title}},
                std::nullopt);
    }
    if (on("semantic")) {
        // The match is made on the metadata words but the text shown is the description, or the
        // title without one, so it need not hold the matched term.
        const std::string* description = text_field(v.metadata, "description");
        add_hit(match_terms(terms, v.metadata_words),
                json::Object{{"source", "semantic"},
                             {"field", "metadata"},
                             {"text", description != nullptr ? *description : v.title}},
                std::nullopt);
    }
    // The synthetic video's segments are not searched; its title, metadata and moments still are.
    if (on("transcription") && v.id != SYNTHETIC_VIDEO_ID) {
        for (const Segment& s : v.transcripts[SEARCH_LAYER]) {
            const std::string* text = text_field(s.record, "text");
            const std::string* seg_id = text_field(s.record, "id");
            json::Object hit{{"source", "transcription"},
                             {"layer", TRANSCRIPT_LAYERS[SEARCH_LAYER]},
                             {"text", text != nullptr ? *text : std::string()}};
            // Left out, not null, when the segment's record gives no id.
            if (seg_id != nullptr) hit.insert("segmentId", *seg_id);
            add_hit(match_terms(terms, s.words), std::move(hit), std::pair{s.start, s.end});
        }
    }
    for (const MomentSource& ms : MOMENT_SOURCES) {
        if (!on(ms.source)) continue;
        for (const Moment& m : v.moments) {
            // One pass per source groups the hits as audio, vision, then face, which affects which
            // of them survive the cut to five.
            if (m.modality != ms.modality) continue;
            add_hit(match_terms(terms, m.words),
                    json::Object{{"source", ms.source}, {"momentId", m.id}, {"text", m.label}},
                    std::pair{m.start, m.end});
        }
    }
    const std::size_t matched = count_true(r.matched);
    if (matched == 0) return std::nullopt;
    const double coverage = static_cast<double>(matched) / static_cast<double>(terms.size());
    // Density counts hits, not terms, and is full from five on. One of two terms matched with
    // three hits gives 0.8 * 0.5 + 0.2 * 0.6 = 0.52.
    const double density = std::min(
        1.0, static_cast<double>(r.hits.size()) / static_cast<double>(MATCHES_PER_RESULT));
    r.score = round3(0.8 * coverage + 0.2 * density);
    return r;
}

json::Value result_record(Result& r, const std::vector<std::string>& terms) {
    // Taken before the cut, so "matchCount" may exceed the matches listed: 8 hits give a count of
    // 8 and five matches. The hits are moved out below, so a result can be turned into a record
    // just once.
    const std::size_t match_count = r.hits.size();
    if (r.hits.size() > MATCHES_PER_RESULT) r.hits.resize(MATCHES_PER_RESULT);
    const Video& v = *r.video;
    return json::Object{
        {"videoId", v.id},
        {"title", v.title},
        {"workspaceId", v.workspace_id.empty() ? json::Value() : json::Value(v.workspace_id)},
        {"sourceId", v.source_id.empty() ? json::Value() : json::Value(v.source_id)},
        {"durationSeconds", v.duration},
        {"score", r.score},
        {"startTime", r.first_time ? json::Value(r.first_time->first) : json::Value()},
        {"endTime", r.first_time ? json::Value(r.first_time->second) : json::Value()},
        {"matchedTerms", matched_terms(terms, r.matched)},
        {"matchCount", match_count},
        {"matches", std::move(r.hits)},
    };
}

}  // namespace

// The search settings are read from "options", not from the parameters themselves. They are
// checked, and the candidates found, before a video is searched, so a bad setting gives a failure
// and never a partial answer.
Outcome search_videos(State& state, const json::Object& params) {
    auto options = optional_object(params, "options");
    if (!options) return Fail(options.error());
    if (*options == nullptr) return Fail(invalid("options is required"));
    auto query = required_words(**options, "query");
    if (!query) return Fail(query.error());
    auto limit = optional_count(**options, "limit", DEFAULT_SEARCH_LIMIT);
    if (!limit) return Fail(limit.error());
    auto video_id = optional_text(**options, "videoId");
    if (!video_id) return Fail(video_id.error());
    auto enabled = enabled_sources(**options);
    if (!enabled) return Fail(enabled.error());
    auto candidates = search_candidates(state, *video_id);
    if (!candidates) return Fail(candidates.error());

    const std::vector<std::string> terms = terms_of(*query);
    std::vector<Result> results;
    for (const Video* v : *candidates) {
        if (auto r = search_video(*v, terms, *enabled)) results.push_back(std::move(*r));
    }
    // Videos of equal score keep candidate order.
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.score > b.score; });

    json::Array items;
    for (Result& r : results) {
        // Stops at the limit without shrinking `results`, whose size is the "total".
        if (items.size() >= *limit) break;
        items.push_back(result_record(r, terms));
    }
    json::Array used_sources;
    // Lists the sources in the order of SEARCH_SOURCES, whatever order the caller used; for a
    // request without sources it names all six.
    for (std::size_t i = 0; i < SEARCH_SOURCES.size(); ++i) {
        if ((*enabled)[i]) used_sources.emplace_back(SEARCH_SOURCES[i]);
    }
    json::Array term_values;
    for (const std::string& t : terms) term_values.emplace_back(t);
    return json::Object{
        {"query", *query},
        {"terms", std::move(term_values)},
        {"videoId", optional_value(*video_id)},
        {"searchSources", std::move(used_sources)},
        {"limit", *limit},
        {"total", results.size()},
        {"results", std::move(items)},
    };
}

}  // namespace kavra::demo
