// A large transcript made up at start-up for benchmarks of the gateway: the daemon keeps
// its reply pre-serialised, so answering it costs almost nothing but copying bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kavra::demo {

inline constexpr std::string_view SYNTHETIC_VIDEO_ID = "synthetic";
inline constexpr std::string_view SYNTHETIC_LANGUAGE = "en";
// The command line accepts sizes up to this many megabytes.
inline constexpr double SYNTHETIC_MAX_MB = 4096.0;

struct SyntheticTranscript {
    // Where one segment's JSON text lies in `buffer`, with its times.
    struct Span {
        double start = 0.0;
        double end = 0.0;
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    // The transcript's data object from its "segmentCount" member to its closing brace:
    // `,"segmentCount":N,"segments":[...],"status":"ready","videoId":"synthetic"}`. The
    // members before it, "language" and "layer", are written per request
    // (synthetic_data_head).
    std::string_view tail() const { return std::string_view(buffer).substr(begin); }
    // The whole data object for one layer, as the daemon serves it.
    std::string data_text(std::string_view layer) const;

    std::string buffer;  // the tail from `begin` on
    std::size_t begin = 0;
    std::vector<Span> spans;
    double duration = 0.0;

    std::size_t segment_count() const { return spans.size(); }
    // One segment as a value, read back from its text.
    json::Value segment(std::size_t i) const;
};

// What segments carry besides their times, confidence, speaker and text. The daemon
// serves none; the JSON benchmark reads and writes a document with both, for more
// numbers and nested arrays.
struct SegmentExtras {
    bool word_times = false;         // "words": [start, end, word] per word of the text
    std::size_t embedding_size = 0;  // "embedding": that many numbers in [-1, 1)
};

// Makes a transcript whose data object takes about `target_bytes` bytes: segments of
// floating-point times and confidences and short texts that hold quotes, backslashes,
// control characters and non-ASCII letters. The same size and extras always give the
// same text.
SyntheticTranscript make_synthetic_transcript(std::size_t target_bytes,
                                              SegmentExtras extras = {});

// The start of the synthetic transcript's data object up to and with the layer's value,
// `{"language":"en","layer":"search"`; the tail completes it.
std::string synthetic_data_head(std::string_view layer);

}  // namespace kavra::demo
