// A transcript-like JSON document of a chosen size for the JSON benchmarks: segment
// objects full of floats (times, confidences, a small embedding), short texts with
// escapes and non-ASCII characters, and nested arrays (word timings). Deterministic: the
// same size always gives the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace kavra::bench {

namespace json = kavra::json;

inline constexpr std::array<std::string_view, 16> WORDS{
    "the",        "tide",          "turned",     "at dawn",  "she said \"keep rolling\"",
    "C:\\media\\take_07.mov", "caf\u00e9", "cr\u00e8me br\u00fbl\u00e9e", "\u65e5\u672c\u8a9e",
    "\U0001F3AC wrap", "tab\there", "two\nlines", "na\u00efve", "\u03a9mega \u2014 \u00bbq\u00ab",
    "bell\x07", "harbor",
};
inline constexpr std::array<std::string_view, 4> SPEAKERS{"Speaker 1", "Speaker 2", "Speaker 3", "Narrator"};

struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// One segment: about 330 bytes of compact JSON.
inline json::Value transcript_segment(std::size_t index, Lcg& rng, std::uint64_t& clock_ms) {
    const std::uint64_t start_ms = clock_ms + rng.below(400);
    std::uint64_t t = start_ms;
    json::Array words;
    std::string text;
    const std::uint32_t count = 2 + rng.below(5);
    for (std::uint32_t w = 0; w < count; ++w) {
        const std::string_view word = WORDS[rng.below(WORDS.size())];
        const std::uint64_t word_end = t + 80 + rng.below(600);
        words.push_back(json::Array{static_cast<double>(t) / 1000.0, static_cast<double>(word_end) / 1000.0,
                                    std::string(word)});
        if (w > 0) text += ' ';
        text += word;
        t = word_end;
    }
    clock_ms = t;
    json::Array embedding;
    for (int k = 0; k < 4; ++k) embedding.push_back(static_cast<double>(rng.below(2'000'000)) / 1e6 - 1.0);
    char id[32];
    std::snprintf(id, sizeof id, "seg-%07zu", index + 1);
    return json::Object{
        {"confidence", static_cast<double>(500 + rng.below(500)) / 1000.0},
        {"embedding", std::move(embedding)},
        {"end", static_cast<double>(t) / 1000.0},
        {"id", std::string(id)},
        {"speaker", std::string(SPEAKERS[rng.below(SPEAKERS.size())])},
        {"start", static_cast<double>(start_ms) / 1000.0},
        {"text", std::move(text)},
        {"words", std::move(words)},
    };
}

// The compact text of a transcript of at least target_bytes bytes.
inline std::string transcript_document(std::size_t target_bytes) {
    Lcg rng;
    std::uint64_t clock_ms = 0;
    json::Array segments;
    std::size_t approx = 0;
    while (approx < target_bytes) {
        json::Value s = transcript_segment(segments.size(), rng, clock_ms);
        approx += json::to_compact(s).size() + 1;
        segments.push_back(std::move(s));
    }
    const std::size_t count = segments.size();
    json::Value doc = json::Object{
        {"language", "en"},
        {"layer", "search"},
        {"segmentCount", count},
        {"segments", std::move(segments)},
        {"status", "ready"},
        {"videoId", "bench-transcript"},
    };
    return json::to_compact(doc);
}

}  // namespace kavra::bench
