/*
 * Puts the made-up transcript into the library as an ordinary video and answers requests for it by
 * splicing text. The video record gets no segments here, so its counts are taken from the
 * SyntheticTranscript. A reply falls into three pieces: a head that opens the outer object and the
 * data object, the stored tail that closes the data object, and an ending that closes the outer
 * one. A request the splicing turns down comes back as nullopt.
 */
#include "demo_daemon/synthetic_reply.hpp"

#include <utility>

namespace kavra::demo {

std::expected<void, std::string> add_synthetic_video(Library& library,
                                                     const SyntheticTranscript& synthetic) {
    if (library.find_video(SYNTHETIC_VIDEO_ID) != nullptr) {
        return std::unexpected("the library already has a video with the id " +
                               std::string(SYNTHETIC_VIDEO_ID));
    }
    Video video;
    video.id = SYNTHETIC_VIDEO_ID;
    video.title = "Synthetic benchmark transcript";
    video.language = SYNTHETIC_LANGUAGE;
    video.duration = synthetic.duration;
    json::Object indexing;
    for (std::string_view kind : INDEX_KINDS) indexing.insert(std::string(kind), "ready");
    json::Object segment_counts;
    // The one transcript stands for all layers, so each gets the same count.
    for (std::string_view layer : TRANSCRIPT_LAYERS) {
        segment_counts.insert(std::string(layer), synthetic.segment_count());
    }
    video.metadata = json::Object{
        {"id", video.id},
        {"workspaceId", nullptr},
        {"sourceId", nullptr},
        {"title", video.title},
        {"description", "Generated at start-up for transcript benchmarks."},
        {"durationSeconds", video.duration},
        {"language", video.language},
        {"indexing", std::move(indexing)},
        {"transcriptSegments", std::move(segment_counts)},
        {"momentCount", 0},
        {"tags", json::Array{}},
    };
    library.videos.push_back(std::move(video));
    return {};
}

std::optional<Answer> synthetic_answer(const State& state, std::uint64_t id,
                                       const json::Value& params) {
    const SyntheticTranscript* synthetic = state.synthetic();
    if (synthetic == nullptr) return std::nullopt;
    const json::Value* video = params.find("videoId");
    if (video == nullptr || !video->is_string() || video->as_string() != SYNTHETIC_VIDEO_ID) {
        return std::nullopt;
    }
    std::string_view layer = TRANSCRIPT_LAYERS[SEARCH_LAYER];
    // A missing or null layer means the search layer; text outside TRANSCRIPT_LAYERS, or another
    // kind of value, is turned down.
    if (const json::Value* l = params.find("layer"); l != nullptr && !l->is_null()) {
        if (!l->is_string() || !index_of(TRANSCRIPT_LAYERS, l->as_string())) return std::nullopt;
        layer = l->as_string();
    }
    Answer a;
    // For id 7 and layer "search" the pieces are {"data":{"language":"en","layer":"search" then
    // the stored text from ,"segmentCount" on, then ,"id":7,"ok":true}.
    a.head = "{\"data\":";
    a.head += synthetic_data_head(layer);
    a.middle = synthetic->tail();
    a.tail = ",\"id\":" + std::to_string(id) + ",\"ok\":true}";
    return a;
}

}  // namespace kavra::demo
