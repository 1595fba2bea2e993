// The agent's inspections: a video with a transcript excerpt, its moments and warnings,
// and a moment or time range with what was said and what happens around it.
#include <algorithm>

#include "demo_daemon/methods.hpp"
#include "demo_daemon/params.hpp"
#include "demo_daemon/transcripts.hpp"
#include "demo_daemon/views.hpp"
#include "json/write.hpp"

namespace kavra::demo {

namespace {

// The fallback for momentsLimit in inspect_video.
constexpr std::uint64_t DEFAULT_INSPECT_MOMENTS = 10;
constexpr std::size_t INSPECT_EXCERPT_SEGMENTS = 5;
constexpr std::size_t RANGE_SEGMENTS_MAX = 200;
// Moments this close to an inspected range count as nearby.
constexpr double NEARBY_SECONDS = 30.0;

// Collects what makes the evidence about a video incomplete. The checks are independent, so one
// video can bring several warnings, and an empty array means that none applied. The caller passes
// segment_count in, so the warning agrees with the count in the same reply.
json::Array video_warnings(const Library& library, const Video& video, std::size_t layer,
                           std::size_t segment_count) {
    json::Array warnings;
    // k indexes INDEX_KINDS, INDEX_KIND_LABELS and video.index_state alike, so the three have to
    // keep the same order.
    for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
        if (video.index_state[k] == READY) continue;
        warnings.emplace_back(std::string(INDEX_KIND_LABELS[k]) + " is " +
                              std::string(INDEX_STATES[video.index_state[k]]) +
                              " for this video; related evidence is incomplete");
    }
    // A source that is not found brings no warning and does not fail the inspection.
    if (const Source* source = library.find_source(video.source_id);
        source != nullptr && source->status == "offline") {
        warnings.emplace_back("source '" + source->name +
                              "' is offline; the original media cannot be played");
    }
    if (segment_count == 0) {
        warnings.emplace_back("the " + std::string(TRANSCRIPT_LAYERS[layer]) +
                              " transcript layer has no segments");
    }
    return warnings;
}

// The range an inspection covers.
struct Range {
    // Points into the library and is set whenever inspected_range succeeds.
    const Video* video = nullptr;
    const Moment* moment = nullptr;  // when inspected by moment id
    // In seconds. A moment's times are taken as loaded, so the two can be equal, while a requested
    // range has from below to.
    double from = 0.0;
    double to = 0.0;
};

// By moment id, the moment's own times; otherwise a video and a time range within it.
std::expected<Range, Failure> inspected_range(const Library& library,
                                              const json::Object& params) {
    // All four params are read before one is used, so a malformed startTime fails the call even
    // when momentId makes it irrelevant.
    auto moment_id = optional_text(params, "momentId");
    if (!moment_id) return Fail(moment_id.error());
    auto video_id = optional_text(params, "videoId");
    if (!video_id) return Fail(video_id.error());
    auto start = optional_number(params, "startTime");
    if (!start) return Fail(start.error());
    auto end = optional_number(params, "endTime");
    if (!end) return Fail(end.error());

    // momentId takes precedence: startTime and endTime are then ignored, and videoId, if given,
    // only has to name the moment's own video.
    if (*moment_id) {
        auto found = library.find_moment(**moment_id);
        if (!found) return Fail(not_found("moment", **moment_id));
        const auto [video, moment] = *found;
        if (*video_id && **video_id != video->id) {
            return Fail(invalid("moment " + moment->id + " belongs to video " + video->id +
                                ", not " + **video_id));
        }
        return Range{video, moment, moment->start, moment->end};
    }
    if (!*video_id) return Fail(invalid("videoId is required"));
    if (!*start) return Fail(invalid("startTime is required"));
    if (!*end) return Fail(invalid("endTime is required"));
    // The negated comparison also refuses NaN on either side, which a test for end <= start would
    // let through.
    if (!(**end > **start)) return Fail(invalid("endTime must be greater than startTime"));
    if (**start < 0.0) return Fail(invalid("startTime must not be negative"));
    const Video* video = library.find_video(**video_id);
    if (video == nullptr) return Fail(not_found("video", **video_id));
    // Keeps the clamped range below from being empty. In a video of 100 seconds, 90 to 130 becomes
    // 90 to 100, while 100 to 130 is refused here.
    if (**start >= video->duration) {
        std::string duration;
        json::write_double(video->duration, duration);
        return Fail(invalid("startTime must be before the end of the video (" + duration +
                            " seconds)"));
    }
    return Range{video, nullptr, **start, std::min(**end, video->duration)};
}

}  // namespace

// Checks the params before it looks up the video, so a bad param is reported ahead of an unknown
// id. The reply then joins the video's metadata with a short excerpt of one transcript layer and
// its earliest moments.
Outcome inspect_video(State& state, const json::Object& params) {
    auto id = required_text(params, "videoId");
    if (!id) return Fail(id.error());
    auto layer = optional_choice(params, "transcriptLayer", TRANSCRIPT_LAYERS, SEARCH_LAYER);
    if (!layer) return Fail(layer.error());
    auto moments_limit = optional_count(params, "momentsLimit", DEFAULT_INSPECT_MOMENTS);
    if (!moments_limit) return Fail(moments_limit.error());
    const Video* video = state.library().find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));

    const std::size_t count = segment_count(state, *video, *layer);
    json::Array excerpt = first_segments(state, *video, *layer, INSPECT_EXCERPT_SEGMENTS);
    // count covers the whole layer, the excerpt at most five segments: 12 segments leave an
    // excerpt of 5 and truncated true. It is worked out here because excerpt is moved into the
    // reply below.
    const bool truncated = count > excerpt.size();
    json::Array moments;
    for (const Moment* m : by_start_time(*video)) {
        // Tested before the push, so a limit of 0 gives an empty list. The total in the reply
        // still counts all the moments.
        if (moments.size() >= *moments_limit) break;
        moments.push_back(m->record);
    }
    return json::Object{
        {"video", video->metadata},
        {"transcript", json::Object{{"layer", TRANSCRIPT_LAYERS[*layer]},
                                    {"status", transcript_status(state, *video)},
                                    {"segmentCount", count},
                                    {"excerpt", std::move(excerpt)},
                                    {"truncated", truncated}}},
        {"moments", json::Object{{"total", video->moments.size()},
                                 {"limit", *moments_limit},
                                 {"items", std::move(moments)}}},
        {"warnings", video_warnings(state.library(), *video, *layer, count)},
    };
}

// Sorts the video's other moments into those that overlap the range and those that are only near
// it. The else branch keeps a moment from appearing in both lists.
Outcome inspect_moment(State& state, const json::Object& params) {
    auto range = inspected_range(state.library(), params);
    if (!range) return Fail(range.error());
    // Binds by position, so the order of the fields in Range matters here as well as in its brace
    // initialisers.
    const auto [video, moment, from, to] = *range;
    json::Array overlapping;
    json::Array nearby;
    for (const Moment* m : by_start_time(*video)) {
        // Compares addresses, which works because both pointers lead to moments of the same
        // library. For a plain time range moment is null and nothing is skipped.
        if (m == moment) continue;
        if (overlaps(m->start, m->end, from, to)) {
            // For a range of 100 to 120, a moment from 125 to 140 misses the range itself but
            // meets the widened 70 to 150, so it is listed as nearby.
            overlapping.push_back(m->record);
        } else if (overlaps(m->start, m->end, from - NEARBY_SECONDS, to + NEARBY_SECONDS)) {
            nearby.push_back(m->record);
        }
    }
    // moment is null in the reply when a time range was inspected, and range then shows the end
    // after clamping to the duration.
    return json::Object{
        {"moment", moment != nullptr ? moment->record : json::Value()},
        {"video", json::Object{{"videoId", video->id},
                               {"title", video->title},
                               {"durationSeconds", video->duration}}},
        {"range", json::Object{{"startTime", from}, {"endTime", to}}},
        {"transcript",
         json::Object{{"layer", TRANSCRIPT_LAYERS[EVIDENCE_LAYER]},
                      {"status", transcript_status(state, *video)},
                      {"segments", segments_between(state, *video, EVIDENCE_LAYER, from, to,
                                                    RANGE_SEGMENTS_MAX)}}},
        {"overlappingMoments", std::move(overlapping)},
        {"nearbyMoments", std::move(nearby)},
    };
}

}  // namespace kavra::demo
