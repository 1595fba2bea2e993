/*
 * Serves transcript queries from one of two sources: the library's segment records for a layer, or
 * the synthetic video's spans and pre-serialised text. Each function asks state.synthetic_of
 * first, directly or through segment_count, and turns to the video's own fields when that is null.
 * Synthetic segments are the same for each layer, so there `layer` only picks the name written
 * into the data.
 */
#include "demo_daemon/transcripts.hpp"

#include <algorithm>

#include "demo_daemon/params.hpp"
#include "demo_daemon/views.hpp"
#include "json/read.hpp"

namespace kavra::demo {

std::string transcript_status(const State& state, const Video& video) {
    if (state.synthetic_of(video) != nullptr) return "ready";
    return std::string(INDEX_STATES[video.index_state[TRANSCRIPT_INDEX]]);
}

std::size_t segment_count(const State& state, const Video& video, std::size_t layer) {
    if (const SyntheticTranscript* synthetic = state.synthetic_of(video)) {
        return synthetic->segment_count();
    }
    return video.transcripts[layer].size();
}

json::Array first_segments(const State& state, const Video& video, std::size_t layer,
                           std::size_t max) {
    const SyntheticTranscript* synthetic = state.synthetic_of(video);
    // Capping by the count keeps the index in range for both sources: max 10 with 3 segments gives
    // 3.
    const std::size_t count = std::min(max, segment_count(state, video, layer));
    json::Array out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(synthetic != nullptr ? synthetic->segment(i)
                                           : video.transcripts[layer][i].record);
    }
    return out;
}

json::Array segments_between(const State& state, const Video& video, std::size_t layer,
                             double from, double to, std::size_t max) {
    json::Array out;
    if (const SyntheticTranscript* synthetic = state.synthetic_of(video)) {
        const auto& spans = synthetic->spans;
        // Spans are made in time order without overlap, so their ends ascend and a binary search
        // works. A span ending exactly at `from` is skipped: with ends 2.0 and 5.0 and from 2.0,
        // the search lands on the second.
        auto first = std::lower_bound(
            spans.begin(), spans.end(), from,
            [](const SyntheticTranscript::Span& s, double t) { return s.end <= t; });
        // Starts ascend too, so the first span at or past `to` ends the walk.
        for (auto it = first; it != spans.end() && out.size() < max && it->start < to; ++it) {
            out.push_back(synthetic->segment(static_cast<std::size_t>(it - spans.begin())));
        }
        return out;
    }
    for (const Segment& s : video.transcripts[layer]) {
        // Tested before the segment is looked at, so a `max` of 0 gives an empty array.
        if (out.size() >= max) break;
        if (overlaps(s.start, s.end, from, to)) out.push_back(s.record);
    }
    return out;
}

Outcome transcript_data(const State& state, const Video& video, std::size_t layer) {
    if (const SyntheticTranscript* synthetic = state.synthetic_of(video)) {
        // The same data the pre-serialised reply carries, read back.
        auto data = json::parse(synthetic->data_text(TRANSCRIPT_LAYERS[layer]));
        if (!data) return Fail(Failure{"internal", "synthetic transcript: " + data.error()});
        return std::move(*data);
    }
    json::Array segments;
    for (const Segment& s : video.transcripts[layer]) segments.push_back(s.record);
    // A braced list is evaluated in order, so the count is read before the segments are moved out.
    return json::Object{
        {"videoId", video.id},
        {"layer", TRANSCRIPT_LAYERS[layer]},
        {"language", video.language},
        {"status", transcript_status(state, video)},
        {"segmentCount", segments.size()},
        {"segments", std::move(segments)},
    };
}

}  // namespace kavra::demo
