#include "demo_daemon/synthetic.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "json/read.hpp"
#include "json/write.hpp"

namespace kavra::demo {

namespace {

// Pieces the segment texts are made of; between them they hold every kind of byte the
// JSON writer must escape or pass through.
constexpr std::array<std::string_view, 16> FRAGMENTS{
    "the tide turned at dawn",
    "she said \"keep rolling\"",
    "C:\\media\\take_07.mov",
    "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e",
    "\u65e5\u672c\u8a9e\u306e\u5b57\u5e55",
    "\U0001F3AC scene wrap",
    "tab\tseparated",
    "two\nlines",
    "na\u00efve fa\u00e7ade",
    "\u03a9mega \u2014 \u00bbquoted\u00ab",
    "bell\x07 and unit\x1f separator",
    "boats leave the harbor",
    "wind picks up over the breakwater",
    "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435",
    "slash / and 100% sure",
    "ok",
};

constexpr std::array<std::string_view, 4> SPEAKERS{"Speaker 1", "Speaker 2", "Speaker 3",
                                                   "Narrator"};

// A small deterministic generator, so a size always gives the same transcript.
struct Lcg {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

std::string segment_id(std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "syn-%07zu", i + 1);
    return buf;
}

// "embedding":[...] with `size` numbers in [-1, 1) of six decimals.
void write_embedding(Lcg& rng, std::size_t size, std::string& out) {
    out += ",\"embedding\":[";
    for (std::size_t k = 0; k < size; ++k) {
        if (k > 0) out += ',';
        json::write_double(static_cast<double>(rng.below(2'000'000)) / 1e6 - 1.0, out);
    }
    out += ']';
}

// "words":[[start,end,"word"],...]: the text's words, separated by spaces, with the
// segment's time shared evenly among them.
void write_words(std::string_view text, std::uint64_t start_ms, std::uint64_t end_ms,
                 std::string& out) {
    std::vector<std::string_view> words;
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t space = std::min(text.find(' ', from), text.size());
        if (space > from) words.push_back(text.substr(from, space - from));
        from = space + 1;
    }
    const std::uint64_t length = end_ms - start_ms;
    auto seconds_at = [&](std::size_t w) {
        return static_cast<double>(start_ms + length * w / words.size()) / 1000.0;
    };
    out += ",\"words\":[";
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0) out += ',';
        out += '[';
        json::write_double(seconds_at(w), out);
        out += ',';
        json::write_double(seconds_at(w + 1), out);
        out += ',';
        json::write_string(words[w], out);
        out += ']';
    }
    out += ']';
}

}  // namespace

SyntheticTranscript make_synthetic_transcript(std::size_t target_bytes, SegmentExtras extras) {
    // The segments are written after a gap that the "segmentCount" member goes into once
    // the count is known, so the text is never copied.
    constexpr std::size_t GAP = 64;
    SyntheticTranscript t;
    std::string& text_out = t.buffer;
    text_out.reserve(GAP + target_bytes + 4096);
    text_out.assign(GAP, ' ');
    text_out += '[';
    Lcg rng;
    std::vector<SyntheticTranscript::Span>& spans = t.spans;
    std::uint64_t clock_ms = 0;
    while (text_out.size() - GAP < target_bytes || spans.empty()) {
        const std::uint64_t start_ms = clock_ms + rng.below(500);
        const std::uint64_t end_ms = start_ms + 1000 + rng.below(5000);
        clock_ms = end_ms;
        std::string text;
        const std::uint32_t pieces = 1 + rng.below(4);
        for (std::uint32_t p = 0; p < pieces; ++p) {
            if (p > 0) text += ' ';
            text += FRAGMENTS[rng.below(FRAGMENTS.size())];
        }
        const double confidence = static_cast<double>(500 + rng.below(500)) / 1000.0;
        const double start = static_cast<double>(start_ms) / 1000.0;
        const double end = static_cast<double>(end_ms) / 1000.0;
        if (!spans.empty()) text_out += ',';
        SyntheticTranscript::Span span;
        span.start = start;
        span.end = end;
        span.offset = text_out.size();
        // Written member by member, in the writer's order and form, without building
        // a value per segment: start-up stays quick for large sizes.
        text_out += "{\"confidence\":";
        json::write_double(confidence, text_out);
        if (extras.embedding_size > 0) write_embedding(rng, extras.embedding_size, text_out);
        text_out += ",\"end\":";
        json::write_double(end, text_out);
        text_out += ",\"id\":";
        json::write_string(segment_id(spans.size()), text_out);
        text_out += ",\"speaker\":";
        json::write_string(SPEAKERS[rng.below(SPEAKERS.size())], text_out);
        text_out += ",\"start\":";
        json::write_double(start, text_out);
        text_out += ",\"text\":";
        json::write_string(text, text_out);
        if (extras.word_times) write_words(text, start_ms, end_ms, text_out);
        text_out += '}';
        span.length = text_out.size() - span.offset;
        spans.push_back(span);
    }
    text_out += "],\"status\":\"ready\",\"videoId\":";
    json::write_string(SYNTHETIC_VIDEO_ID, text_out);
    text_out += '}';

    const std::string head = ",\"segmentCount\":" + std::to_string(spans.size()) + ",\"segments\":";
    t.begin = GAP - head.size();
    text_out.replace(t.begin, head.size(), head);
    t.duration = static_cast<double>(clock_ms) / 1000.0;
    return t;
}

std::string synthetic_data_head(std::string_view layer) {
    std::string head = "{\"language\":";
    json::write_string(SYNTHETIC_LANGUAGE, head);
    head += ",\"layer\":";
    json::write_string(layer, head);
    return head;
}

json::Value SyntheticTranscript::segment(std::size_t i) const {
    const Span& s = spans[i];
    auto parsed = json::parse(std::string_view(buffer).substr(s.offset, s.length));
    // The text was written by the JSON writer a moment ago; it always reads back.
    return parsed ? std::move(*parsed) : json::Value();
}

std::string SyntheticTranscript::data_text(std::string_view layer) const {
    std::string text = synthetic_data_head(layer);
    text += tail();
    return text;
}

}  // namespace kavra::demo
