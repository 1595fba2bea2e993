/*
 * Walks texts one UTF-8 sequence at a time through decode_utf8_at, whose length is at least 1 even
 * for invalid input, so each loop moves forward.
 */
#include <cstring>

#include "text/text.hpp"

namespace kavra::text {

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // A set top bit marks a non-ASCII byte among the eight; one sequence is then decoded
            // below before whole words are tried again.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const Utf8Sequence sequence = decode_utf8_at(bytes, i);
        if (!sequence.valid) return Utf8Error{i, sequence.truncated ? 0 : sequence.length};
        i += sequence.length;
    }
    return std::nullopt;
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) append_utf8(c, out);
    return out;
}

std::u32string decode_utf8(std::string_view text, bool* all_valid) {
    std::u32string out;
    out.reserve(text.size());
    bool clean = true;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = decode_utf8_at(text, i);
        out += sequence.valid ? sequence.code_point : REPLACEMENT_CHARACTER;
        // Asks the sequence, not the character: a U+FFFD properly encoded in the text still counts
        // as valid.
        clean = clean && sequence.valid;
        i += sequence.length;
    }
    if (all_valid) *all_valid = clean;
    return out;
}

}  // namespace kavra::text
