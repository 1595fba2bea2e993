/*
 * Scans forward once and stops at the first ill-formed sequence, giving back its start and a
 * length, or nullopt when the text is well formed. Empty text passes. A length of 0 means the text
 * ended inside a sequence that was valid so far.
 */
#include <cstring>

#include "json/json.hpp"

namespace kavra::json {

std::optional<Utf8Error> check_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            // The copy allows any alignment, and byte order is irrelevant because the mask tests
            // the same bit in every byte.
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char first = p[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        auto fail = [&](std::size_t len) { return Utf8Error{start, len}; };
        auto cont = [&](std::size_t k) { return p[start + k] >= 0x80 && p[start + k] <= 0xBF; };
        std::size_t width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                          : first >= 0xF0 && first <= 0xF4 ? 4 : 0;
        if (width == 0) return fail(1);
        if (start + 1 >= n) return fail(0);
        const unsigned char second = p[start + 1];
        bool second_ok;
        if (width == 2) {
            second_ok = cont(1);
        } else if (width == 3) {
            // After E0 a second byte below A0 would be an overlong form; after ED one above 9F
            // would be a surrogate.
            second_ok = first == 0xE0 ? (second >= 0xA0 && second <= 0xBF)
                      : first == 0xED ? (second >= 0x80 && second <= 0x9F)
                                      : cont(1);
        } else {
            // F0 needs at least 90 to avoid an overlong form, F4 at most 8F to stay within
            // U+10FFFF.
            second_ok = first == 0xF0 ? (second >= 0x90 && second <= 0xBF)
                      : first == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                      : cont(1);
        }
        if (!second_ok) return fail(1);
        for (std::size_t k = 2; k < width; ++k) {
            if (start + k >= n) return fail(0);
            // E2 82 41 fails here with length 2: the 41 is left out.
            if (!cont(k)) return fail(k);
        }
        i = start + width;
    }
    return std::nullopt;
}

}  // namespace kavra::json
