// One video's records: its metadata, a transcript layer, and pages of its moments.
#include "demo_daemon/methods.hpp"
#include "demo_daemon/params.hpp"
#include "demo_daemon/search.hpp"
#include "demo_daemon/transcripts.hpp"
#include "demo_daemon/views.hpp"

namespace kavra::demo {

namespace {

constexpr std::uint64_t DEFAULT_MOMENTS_LIMIT = 50;

}  // namespace

// Returns a copy of the stored metadata with nothing worked out anew, so whatever fills the
// library must put the counts and indexing states there itself.
Outcome get_video(State& state, const json::Object& params) {
    auto id = required_text(params, "videoId");
    if (!id) return Fail(id.error());
    const Video* video = state.library().find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));
    return video->metadata;
}

// The default layer has to stay the same as in synthetic_answer, or a request without a layer
// would get different data depending on which of the two answers it.
Outcome get_video_transcript(State& state, const json::Object& params) {
    auto id = required_text(params, "videoId");
    if (!id) return Fail(id.error());
    auto layer = optional_choice(params, "layer", TRANSCRIPT_LAYERS, SEARCH_LAYER);
    if (!layer) return Fail(layer.error());
    const Video* video = state.library().find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));
    return transcript_data(state, *video, *layer);
}

// All parameters are checked before the video is looked up, so a bad limit is reported even when
// the id is unknown too. Filtering comes before paging: offset, limit and "total" count the
// moments that passed the filters, not all moments of the video.
Outcome get_video_moments(State& state, const json::Object& params) {
    auto id = required_text(params, "videoId");
    if (!id) return Fail(id.error());
    auto bucket = optional_text(params, "bucket");
    if (!bucket) return Fail(bucket.error());
    auto query = optional_text(params, "query");
    if (!query) return Fail(query.error());
    auto limit = optional_count(params, "limit", DEFAULT_MOMENTS_LIMIT);
    if (!limit) return Fail(limit.error());
    auto offset = optional_count(params, "offset", 0);
    if (!offset) return Fail(offset.error());
    const Video* video = state.library().find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));

    // The query keeps moments that hold every one of its words.
    const std::vector<std::string> terms = *query ? terms_of(**query) : std::vector<std::string>{};
    std::vector<const Moment*> kept;
    for (const Moment* m : by_start_time(*video)) {
        if (*bucket && m->bucket != **bucket) continue;
        // A query that yields no terms filters nothing, the same as no query at all.
        if (!terms.empty() && count_true(match_terms(terms, m->words).terms) != terms.size()) {
            continue;
        }
        kept.push_back(m);
    }
    json::Array page;
    // With 120 kept moments, offset 100 and limit 50, the first 100 are passed over and the page
    // ends with 20 records because the list runs out.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i < *offset) continue;
        if (page.size() >= *limit) break;
        page.push_back(kept[i]->record);
    }
    // In that case 100 + 20 is not below 120, so there is no more; at offset 50 the sum is 100 and
    // there is. An offset at or past the end gives an empty page and false.
    const bool has_more = *offset < kept.size() && *offset + page.size() < kept.size();
    return json::Object{
        {"videoId", video->id},
        {"bucket", optional_value(*bucket)},
        {"query", optional_value(*query)},
        {"offset", *offset},
        {"limit", *limit},
        {"total", kept.size()},
        {"hasMore", has_more},
        {"moments", std::move(page)},
    };
}

}  // namespace kavra::demo
