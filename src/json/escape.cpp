// Escaping whole strings: the size of the escaped form and the escaped form itself,
// sixteen bytes at a time with SSE2 and in their portable forms.
#include <bit>
#include <cstring>
#include <string_view>

#include "json/internal/escape.hpp"
#include "json/internal/kernels.hpp"

namespace kavra::json::detail {

std::size_t escaped_size_portable(std::string_view s) {
    std::size_t size = s.size();
    for (const char c : s) size += EXTRA[static_cast<unsigned char>(c)];
    return size;
}

char* write_escaped_portable(std::string_view s, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    if (n == 0) return out;
    for (std::size_t i = 0; i + 1 < n; ++i) out = escape_byte(p[i], out);
    return escape_last_byte(p[n - 1], out);
}

#if KAVRA_JSON_SSE2

std::size_t escaped_size_sse2(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t size = n, i = 0;
    // Bytes to escape counted in byte lanes (each match subtracts -1), summed before a
    // lane can overflow; no popcount instruction is needed.
    while (i + 16 <= n) {
        __m128i counts = _mm_setzero_si128();
        for (int blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
            const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
            const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
            counts = _mm_sub_epi8(counts, _mm_or_si128(_mm_or_si128(quote, backslash), control));
            // Controls without a short form take four bytes more.
            for (unsigned c = static_cast<unsigned>(_mm_movemask_epi8(control)); c != 0; c &= c - 1)
                if (EXTRA[p[i + static_cast<unsigned>(std::countr_zero(c))]] == 5) size += 4;
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        size += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
    for (; i < n; ++i) size += EXTRA[p[i]];
    return size;
}

namespace {
// The whole blocks of sixteen bytes from p[i] on, escaped at `out`: each block is copied,
// then the output moves on to the first byte to escape, which is written over the copy.
// The copy never passes the end of the escaped form: sixteen bytes read take at least
// sixteen escaped. Moves i past the blocks; the end of the output.
char* escape_whole_blocks(const unsigned char* p, std::size_t n, std::size_t& i, char* out) {
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned mask = static_cast<unsigned>(escaped_mask(v));
        if (mask == 0) {
            out += 16;
            i += 16;
            continue;
        }
        const unsigned plain = static_cast<unsigned>(std::countr_zero(mask));
        out += plain;
        i += plain;
        out = escape_byte(p[i], out);  // a byte to escape: nothing written past it
        ++i;
    }
    return out;
}
}  // namespace

char* write_escaped_sse2(std::string_view s, char* out) {
    std::size_t i = 0;
    out = escape_whole_blocks(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i, out);
    return write_escaped_portable(s.substr(i), out);
}

char* write_escaped_with_slack_sse2(std::string_view s, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    out = escape_whole_blocks(p, n, i, out);
    // The last bytes (most strings are only these) through a copy of them, so that no
    // byte past the text is read: the lanes past them are left out of the mask, and the
    // bytes the copy writes past them are the slack.
    const std::size_t rest = n - i;
    if (rest == 0) return out;
    alignas(16) unsigned char block[32] = {};
    std::memcpy(block, p + i, rest);
    std::size_t j = 0;
    for (;;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned mask = static_cast<unsigned>(escaped_mask(v)) & ((1u << (rest - j)) - 1);
        if (mask == 0) return out + (rest - j);
        const unsigned plain = static_cast<unsigned>(std::countr_zero(mask));
        out += plain;
        j += plain;
        out = escape_byte(block[j], out);
        if (++j == rest) return out;
    }
}
#endif

}  // namespace kavra::json::detail
