// agent.search_moments: moments ranked by the query terms their labels (and, for spoken
// moments, what is said during them) hold, with how ready the videos are for the scope.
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

// Moment search scopes; each needs some kinds of indexing to be complete.
struct Scope {
    std::string_view name;
    std::array<bool, 3> modalities;   // per MOMENT_MODALITIES
    std::array<bool, 3> needs_index;  // per INDEX_KINDS
};
constexpr std::array<Scope, 4> SCOPES{{
    {"all", {true, true, true}, {true, true, true}},
    {"spoken", {true, false, false}, {true, false, false}},
    {"visual", {false, true, false}, {false, true, false}},
    {"people", {false, false, true}, {false, false, true}},
}};
// Built from SCOPES in the same order, so an index found among the names also picks the scope.
constexpr auto SCOPE_NAMES = [] {
    std::array<std::string_view, SCOPES.size()> names{};
    for (std::size_t i = 0; i < SCOPES.size(); ++i) names[i] = SCOPES[i].name;
    return names;
}();

struct Result {
    // Neither pointer owns its target; both refer to the candidates' own records, which must
    // outlive the result.
    const Video* video;
    const Moment* moment;
    double relevance;
    std::vector<bool> matched;  // per term
    json::Array evidence;
};

// Feeds both the ranking and the "confidence" member; a moment whose record has no numeric score
// counts as 0.5.
double moment_confidence(const Moment& m) {
    const json::Value* v = m.record.find("score");
    return v != nullptr && v->is_number() ? v->to_double() : 0.5;
}

// The moment when its label or, for a spoken moment, what is said during it holds a term.
std::optional<Result> search_moment(const Video& v, const Moment& m,
                                    const std::vector<std::string>& terms) {
    Result r{&v, &m, 0.0, std::vector<bool>(terms.size(), false), {}};
    // Label and transcript matches are gathered in the same flags, so a term found in both counts
    // once towards the coverage, though each matching text adds its own evidence.
    Match own = match_terms(terms, m.words);
    if (own.any) {
        merge(r.matched, own);
        r.evidence.emplace_back(json::Object{{"kind", "moment"}, {"text", m.label}});
    }
    if (MOMENT_MODALITIES[m.modality] == "spoken") {
        for (const Segment& s : v.transcripts[EVIDENCE_LAYER]) {
            // A segment need only overlap the moment, so the evidence carries the segment's own
            // times, not the moment's.
            if (!overlaps(s.start, s.end, m.start, m.end)) continue;
            Match said = match_terms(terms, s.words);
            if (!said.any) continue;
            merge(r.matched, said);
            const std::string* text = text_field(s.record, "text");
            r.evidence.emplace_back(json::Object{{"kind", "transcript"},
                                                 {"startTime", s.start},
                                                 {"endTime", s.end},
                                                 {"text", text != nullptr ? *text : std::string()}});
        }
    }
    const std::size_t matched = count_true(r.matched);
    // Returning here also keeps an empty term list from reaching the division below.
    if (matched == 0) return std::nullopt;
    const double coverage = static_cast<double>(matched) / static_cast<double>(terms.size());
    // Coverage weighs 0.7 and confidence 0.3: one of two terms matched at confidence 0.9 gives
    // 0.35 + 0.27 = 0.62.
    r.relevance = round3(0.7 * coverage + 0.3 * moment_confidence(m));
    return r;
}

// Moves the evidence out of the result, so it can be called just once per result.
json::Value result_record(Result& r, const std::vector<std::string>& terms) {
    const Moment& m = *r.moment;
    json::Array people;
    for (const std::string& person : m.people) people.emplace_back(person);
    return json::Object{
        {"momentId", m.id},
        {"videoId", r.video->id},
        {"videoTitle", r.video->title},
        {"bucket", m.bucket},
        {"modality", MOMENT_MODALITIES[m.modality]},
        {"startTime", m.start},
        {"endTime", m.end},
        {"label", m.label},
        {"people", std::move(people)},
        {"confidence", moment_confidence(m)},
        {"relevance", r.relevance},
        {"matchedTerms", matched_terms(terms, r.matched)},
        {"evidence", std::move(r.evidence)},
    };
}

// Whether the videos searched are indexed for what the scope needs.
json::Value readiness(const std::vector<const Video*>& videos, const Scope& scope) {
    json::Array pending_ids;
    json::Array failed_ids;
    for (const Video* v : videos) {
        bool pending = false;
        bool failed = false;
        for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
            // Kinds outside the scope are passed over: a failure there leaves the video ready for
            // this search.
            if (!scope.needs_index[k]) continue;
            pending = pending || v->index_state[k] == PENDING;
            failed = failed || v->index_state[k] == FAILED;
        }
        // Failure wins over pending, so a video lands in one list at most and the sum below counts
        // it once.
        if (failed) {
            failed_ids.emplace_back(v->id);
        } else if (pending) {
            pending_ids.emplace_back(v->id);
        }
    }
    // Counted before the lists are moved into the answer. With no videos the count is 0, so the
    // status is "ready".
    const std::size_t not_ready = pending_ids.size() + failed_ids.size();
    std::string message =
        not_ready == 0
            ? "all " + std::to_string(videos.size()) + " videos are indexed for this scope"
            : std::to_string(not_ready) + " of " + std::to_string(videos.size()) +
                  " videos are not fully indexed for this scope; results may be incomplete";
    return json::Object{
        {"status", not_ready == 0 ? "ready" : "partial"},
        {"videoCount", videos.size()},
        {"indexedVideoCount", videos.size() - not_ready},
        {"pendingVideoIds", std::move(pending_ids)},
        {"failedVideoIds", std::move(failed_ids)},
        {"message", std::move(message)},
    };
}

}  // namespace

// Checks the parameters in order and answers with the first failure. Then the candidates' moments
// in the scope are scored, the matches sorted and the best of them turned into records, while
// readiness is judged over all candidates, matched or not.
Outcome search_moments(State& state, const json::Object& params) {
    auto query = required_words(params, "query");
    if (!query) return Fail(query.error());
    // Index 0, "all", applies when no scope is given.
    auto scope_index = optional_choice(params, "scope", SCOPE_NAMES, 0);
    if (!scope_index) return Fail(scope_index.error());
    const Scope& scope = SCOPES[*scope_index];
    auto video_id = optional_text(params, "videoId");
    if (!video_id) return Fail(video_id.error());
    auto limit = optional_count(params, "limit", DEFAULT_SEARCH_LIMIT);
    if (!limit) return Fail(limit.error());
    auto candidates = search_candidates(state, *video_id);
    if (!candidates) return Fail(candidates.error());

    const std::vector<std::string> terms = terms_of(*query);
    std::vector<Result> results;
    for (const Video* v : *candidates) {
        for (const Moment& m : v->moments) {
            if (!scope.modalities[m.modality]) continue;
            if (auto r = search_moment(*v, m, terms)) results.push_back(std::move(*r));
        }
    }
    // Stable, so moments of equal relevance keep the order of the candidates and of the moments
    // within each video.
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.relevance > b.relevance; });

    json::Array items;
    for (Result& r : results) {
        // The limit cuts the list alone; "total" below still counts every match. With 12 matches
        // and a limit of 10, ten records go out and the total is 12.
        if (items.size() >= *limit) break;
        items.push_back(result_record(r, terms));
    }
    return json::Object{
        {"query", *query},
        {"scope", scope.name},
        {"videoId", optional_value(*video_id)},
        {"limit", *limit},
        {"total", results.size()},
        {"results", std::move(items)},
        {"readiness", readiness(*candidates, scope)},
    };
}

}  // namespace kavra::demo
