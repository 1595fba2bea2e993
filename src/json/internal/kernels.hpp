// The byte kernels of the JSON library, for its own sources and tests only.
//
// Scanners the reader and the writer share: where the next byte stands that ends a run
// of plain string bytes; the block masks of the canonical check: which bytes of a
// 64-byte block end or escape in a string, which are not ASCII, which are not digits;
// the UTF-8 check of string bytes; and the escapers of the writer. Each comes twice: a
// portable form that reads eight bytes at a time in a 64-bit word (or byte by byte, or
// character by character), and an SSE2 form that reads sixteen at a time. They are
// written by hand because compilers do not turn these byte loops into vector code and
// the library takes no SIMD library. The library uses the SSE2 forms where the compiler
// targets SSE2 (every x86-64) and the portable ones elsewhere, chosen at the end of this
// header and nowhere else. The tests run the whole JSON suite on both
// (json_tests_portable), and compare the two forms of each kernel over the same inputs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/text.hpp"

// KAVRA_JSON_PORTABLE leaves SSE2 out, to build and test the portable forms alone.
#if defined(__SSE2__) && !defined(KAVRA_JSON_PORTABLE)
#include <emmintrin.h>
#define KAVRA_JSON_SSE2 1
#else
#define KAVRA_JSON_SSE2 0
#endif

namespace kavra::json::detail {

// ---- Portable forms ------------------------------------------------------------

// Whether the reader stops on the byte inside a string: '"', '\\', a control byte
// (below 0x20) or a byte of a multi-byte UTF-8 sequence (0x80 and above).
constexpr bool is_string_stop(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

// Whether the writer escapes the byte: '"', '\\' or a control byte.
constexpr bool is_escaped(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// High bit set in each lane of w that holds c (and maybe in lanes above such a lane).
inline std::uint64_t lanes_equal(std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (ONES * c);
    return (x - ONES) & ~x & HIGHS;
}

// High bit set in each lane below 0x20. As in lanes_equal, a borrow may wrongly mark a
// lane above a marked one: only the lowest mark is exact, which is all the scanners use.
inline std::uint64_t lanes_below_space(std::uint64_t w) { return (w - ONES * 0x20) & ~w & HIGHS; }

// The first index in [i, len) of a byte that `stops`, or len, eight bytes at a time:
// `lanes` marks the high bit of each lane of a word whose byte stops.
template <std::uint64_t (*lanes)(std::uint64_t), bool (*stops)(unsigned char)>
inline std::size_t skip_portable(const unsigned char* p, std::size_t i, std::size_t len) {
    while (i + 8 <= len) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (const std::uint64_t stop = lanes(w)) {
            // The lowest marked lane is exact (borrows only run upwards); it is the first
            // byte on little-endian machines, else the bytes are looked at one by one.
            if constexpr (std::endian::native == std::endian::little) return i + (std::countr_zero(stop) >> 3);
            break;
        }
        i += 8;
    }
    while (i < len && !stops(p[i])) ++i;
    return i;
}

inline std::uint64_t escaped_lanes(std::uint64_t w) {
    return lanes_equal(w, '"') | lanes_equal(w, '\\') | lanes_below_space(w);
}
inline std::uint64_t string_stop_lanes(std::uint64_t w) { return escaped_lanes(w) | (w & HIGHS); }
inline std::uint64_t high_lanes(std::uint64_t w) { return w & HIGHS; }
constexpr bool is_high(unsigned char c) { return c >= 0x80; }

// The first index in [i, len) of a string stop, or len.
inline std::size_t skip_plain_portable(const unsigned char* p, std::size_t i, std::size_t len) {
    return skip_portable<string_stop_lanes, is_string_stop>(p, i, len);
}

// The first index in [i, len) of a byte the writer escapes, or len.
inline std::size_t skip_unescaped_portable(const unsigned char* p, std::size_t i, std::size_t len) {
    return skip_portable<escaped_lanes, is_escaped>(p, i, len);
}

// The first index in [i, len) of a byte of 0x80 and above, or len.
inline std::size_t skip_ascii_portable(const unsigned char* p, std::size_t i, std::size_t len) {
    return skip_portable<high_lanes, is_high>(p, i, len);
}

// The bytes of a 64-byte block that matter inside a string: bit k of `escaped` is set
// when p[k] is a byte the writer escapes ('"', '\\' or a control byte), bit k of `high`
// when it is part of a multi-byte UTF-8 sequence (0x80 and above).
struct StringBits {
    std::uint64_t escaped;
    std::uint64_t high;
};

// Eight bytes at a time in a 64-bit word, every lane tested exactly (no borrows between
// lanes).
inline StringBits string_bits_portable(const unsigned char* p) {
    StringBits bits{0, 0};
    for (int w = 0; w < 8; ++w) {
        std::uint64_t escaped = 0, high = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t x;
            std::memcpy(&x, p + 8 * w, 8);
            const std::uint64_t low = x & ~HIGHS;
            // A lane of y is zero exactly when adding 0x7F to its low seven bits leaves the
            // high bit clear and the high bit was clear.
            const auto zero_lanes = [](std::uint64_t y) { return ~(((y & ~HIGHS) + ~HIGHS) | y) & HIGHS; };
            const std::uint64_t control = ~((low + ONES * (0x80 - 0x20)) | x) & HIGHS;
            escaped = zero_lanes(x ^ (ONES * '"')) | zero_lanes(x ^ (ONES * '\\')) | control;
            // The high bits of the lanes gathered into the top byte, lane k at bit 56 + k.
            escaped = (escaped * 0x0002040810204081ULL) >> 56;
            high = ((x & HIGHS) * 0x0002040810204081ULL) >> 56;
        } else {
            for (int k = 0; k < 8; ++k) {
                if (is_escaped(p[8 * w + k])) escaped |= std::uint64_t{1} << k;
                if (p[8 * w + k] >= 0x80) high |= std::uint64_t{1} << k;
            }
        }
        bits.escaped |= escaped << (8 * w);
        bits.high |= high << (8 * w);
    }
    return bits;
}

// Bit k set when p[k] is not an ASCII digit, for the 64 bytes at p.
inline std::uint64_t non_digit_bits_portable(const unsigned char* p) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 64; ++k)
        if (p[k] < '0' || p[k] > '9') bits |= std::uint64_t{1} << k;
    return bits;
}

// ---- UTF-8 of string bytes ---------------------------------------------------------

// Whether n bytes at p are well-formed UTF-8, as the text module decodes them: runs of
// ASCII skipped eight bytes at a time, each other character decoded.
inline bool valid_utf8_portable(const unsigned char* p, std::size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(p), n);
    for (std::size_t i = skip_ascii_portable(p, 0, n); i < n; i = skip_ascii_portable(p, i, n)) {
        do {
            const text::Utf8Sequence sequence = text::decode_utf8_at(text, i);
            if (!sequence.valid) return false;
            i += sequence.length;
        } while (i < n && p[i] >= 0x80);
    }
    return true;
}

// The UTF-8 layout of a 64-byte block, bit k for byte k: `high` 0x80 and above, `lead`
// 0xC0 and above, `lead3` 0xE0 and above, `lead4` 0xF0 and above; `bad` a byte that is
// never in well-formed UTF-8 (0xC0, 0xC1, 0xF5 and above) or a lead whose next byte
// (the one after the block for the last) is out of the range it allows (after E0 a
// longer form than needed, after ED a surrogate, after F0 a longer form, after F4 a
// code point above U+10FFFF). The forms read 65 bytes at p.
struct Utf8Bits {
    std::uint64_t high, lead, lead3, lead4, bad;
};

// Whether `next` may follow `lead` as the second byte of a sequence, as far as the four
// leads with a narrower range decide it (any other pair is left to the layout).
constexpr bool second_byte_fits(unsigned char lead, unsigned char next) {
    switch (lead) {
        case 0xE0: return next >= 0xA0;
        case 0xED: return next <= 0x9F;
        case 0xF0: return next >= 0x90;
        case 0xF4: return next <= 0x8F;
        default: return true;
    }
}

// Byte by byte.
inline Utf8Bits utf8_bits_portable(const unsigned char* p) {
    Utf8Bits bits{0, 0, 0, 0, 0};
    for (int k = 0; k < 64; ++k) {
        const unsigned char c = p[k];
        const std::uint64_t bit = std::uint64_t{1} << k;
        if (c >= 0x80) bits.high |= bit;
        if (c >= 0xC0) bits.lead |= bit;
        if (c >= 0xE0) bits.lead3 |= bit;
        if (c >= 0xF0) bits.lead4 |= bit;
        if (c == 0xC0 || c == 0xC1 || c >= 0xF5 || !second_byte_fits(c, p[k + 1])) bits.bad |= bit;
    }
    return bits;
}

// Whether a block with these bits is well-formed UTF-8 where its sequences lie: each
// continuation byte (0x80 to 0xBF) is one its lead, in this block or the one before,
// requires, and each required one is there. `need` marks in bits 0 to 2 the bytes that
// leads of the block before require here; it is set to what this block requires of
// the next.
inline bool utf8_block_fits(const Utf8Bits& bits, std::uint64_t& need) {
    const std::uint64_t continuation = bits.high & ~bits.lead;
    const std::uint64_t required = (bits.lead << 1) | (bits.lead3 << 2) | (bits.lead4 << 3) | need;
    need = (bits.lead >> 63) | (bits.lead3 >> 62) | (bits.lead4 >> 61);
    return required == continuation && bits.bad == 0;
}

// Whether n bytes at p are well-formed UTF-8, a 64-byte block at a time from each byte
// of 0x80 and above that no sequence before requires (the ASCII before it skipped);
// the last block read from a copy padded with zero bytes, which end no sequence.
template <Utf8Bits (*Bits)(const unsigned char*), std::size_t (*SkipAscii)(const unsigned char*, std::size_t,
                                                                           std::size_t)>
inline bool valid_utf8_blocks(const unsigned char* p, std::size_t n) {
    std::uint64_t need = 0;
    for (std::size_t i = 0;; i += 64) {
        if (need == 0) i = SkipAscii(p, i, n);
        if (i >= n) return need == 0;
        if (n - i > 64) {
            if (!utf8_block_fits(Bits(p + i), need)) return false;
            continue;
        }
        unsigned char tail[80] = {};
        std::memcpy(tail, p + i, n - i);
        return utf8_block_fits(Bits(tail), need) && need == 0;
    }
}

// The size of the escaped form of s (the inside of a JSON string), and the escaped form
// written at `out` (which has room for it), its end returned (escape.cpp).
std::size_t escaped_size_portable(std::string_view s);
char* write_escaped_portable(std::string_view s, char* out);
// The same escaped form without sizing it first, for an output with room for
// escaped_room(s.size()) bytes: it may write up to sixteen bytes past the end it returns.
constexpr std::size_t escaped_room(std::size_t n) { return 6 * n + 16; }
inline char* write_escaped_with_slack_portable(std::string_view s, char* out) { return write_escaped_portable(s, out); }

// For the indenter: the string token of canonical text whose opening quote is p[k], when
// it holds no escape and closes within PLAIN_STRING_MOST bytes, escaped at `out` as the
// inside of a JSON string (its quotes as \"); the end of what it wrote, with k moved
// past the closing quote. Null (and k unchanged) for any other string. It may write up
// to PLAIN_STRING_MOST + 20 bytes at `out`.
inline constexpr std::size_t PLAIN_STRING_MOST = 256;
inline char* escape_plain_string_portable(const unsigned char* p, std::size_t& k, std::size_t n, char* out) {
    const std::size_t close = skip_unescaped_portable(p, k + 1, std::min(n, k + 1 + PLAIN_STRING_MOST));
    if (close >= n || close > k + PLAIN_STRING_MOST || p[close] != '"') return nullptr;
    const std::size_t length = close - k - 1;
    std::memcpy(out, "\\\"", 2);
    std::memcpy(out + 2, p + k + 1, length);
    std::memcpy(out + 2 + length, "\\\"", 2);
    k = close + 1;
    return out + 4 + length;
}

// Copies the n bytes at p to `out`, which has room for n + 16; `readable` bytes may be
// read at p (n at least).
inline void copy_short_portable(char* out, const unsigned char* p, std::size_t n, std::size_t readable) {
    (void)readable;
    std::memcpy(out, p, n);
}

#if KAVRA_JSON_SSE2
// ---- SSE2 forms ----------------------------------------------------------------

// Bit k set when byte k of the 16 in v is one the writer escapes: '"', '\\' or a control
// byte (unsigned v <= 0x1F: the smaller of the two is v itself).
inline int escaped_mask(__m128i v) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    return _mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control));
}

inline std::size_t skip_plain_sse2(const unsigned char* p, std::size_t i, std::size_t len) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (i + 16 <= len) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed comparison: bytes of 0x80 and above are negative, so below 0x20 too.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += 16;
    }
    return skip_plain_portable(p, i, len);
}

inline StringBits string_bits_sse2(const unsigned char* p) {
    StringBits bits{0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        bits.escaped |= static_cast<std::uint64_t>(static_cast<unsigned>(escaped_mask(v))) << (16 * k);
        bits.high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
    }
    return bits;
}

inline std::uint64_t non_digit_bits_sse2(const unsigned char* p) {
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), zero);
        // A digit is at most 9 after subtracting '0' (unsigned): the smaller of v and 9 is v.
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(v, nine), v);
        bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digit))) << (16 * k);
    }
    return ~bits;
}

inline std::size_t skip_unescaped_sse2(const unsigned char* p, std::size_t i, std::size_t len) {
    while (i + 16 <= len) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (const int mask = escaped_mask(v)) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += 16;
    }
    return skip_unescaped_portable(p, i, len);
}

// 64 bytes at a time; in the block that holds a byte of 0x80 and above, the high bits
// of its four parts gathered into one word, so the first is found without a loop.
inline std::size_t skip_ascii_sse2(const unsigned char* p, std::size_t i, std::size_t len) {
    while (i + 64 <= len) {
        const auto* v = reinterpret_cast<const __m128i*>(p + i);
        const __m128i v0 = _mm_loadu_si128(v), v1 = _mm_loadu_si128(v + 1);
        const __m128i v2 = _mm_loadu_si128(v + 2), v3 = _mm_loadu_si128(v + 3);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3))) != 0) {
            const auto high = [](__m128i part, int k) {
                return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(part))) << (16 * k);
            };
            const std::uint64_t mask = high(v0, 0) | high(v1, 1) | high(v2, 2) | high(v3, 3);
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
        i += 64;
    }
    while (i + 16 <= len) {
        if (const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))))
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += 16;
    }
    return skip_ascii_portable(p, i, len);
}

// The bytes of the block that decide `lead4` and `bad`, for a block that holds any.
inline Utf8Bits utf8_rare_bits_sse2(const unsigned char* p, Utf8Bits bits) {
    const auto byte = [](unsigned c) { return _mm_set1_epi8(static_cast<char>(c)); };
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
        const auto mask = [&](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
        };
        const auto at_least = [&](unsigned c) { return _mm_cmpeq_epi8(_mm_max_epu8(v, byte(c)), v); };
        // Signed comparisons of the next byte: continuation bytes are the lowest values,
        // and a next byte that is no continuation fails the layout anyway.
        const __m128i pairs = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, byte(0xE0)), _mm_cmplt_epi8(next, byte(0xA0))),
                             _mm_and_si128(_mm_cmpeq_epi8(v, byte(0xED)), _mm_cmpgt_epi8(next, byte(0x9F)))),
                _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, byte(0xF0)), _mm_cmplt_epi8(next, byte(0x90))),
                             _mm_and_si128(_mm_cmpeq_epi8(v, byte(0xF4)), _mm_cmpgt_epi8(next, byte(0x8F)))));
        const __m128i c0_c1 = _mm_cmpeq_epi8(_mm_and_si128(v, byte(0xFE)), byte(0xC0));
        bits.lead4 |= mask(at_least(0xF0));
        bits.bad |= mask(_mm_or_si128(_mm_or_si128(c0_c1, at_least(0xF5)), pairs));
    }
    return bits;
}

// The layout of the block from three comparisons per 16 bytes; a block with a byte
// that is never well-formed or one of the leads that need more (C0, C1, E0, ED, F0
// and above: rare in text) has those looked at in a second pass.
inline Utf8Bits utf8_bits_sse2(const unsigned char* p) {
    const auto byte = [](unsigned c) { return _mm_set1_epi8(static_cast<char>(c)); };
    Utf8Bits bits{0, 0, 0, 0, 0};
    __m128i rare = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto mask = [&](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
        };
        bits.high |= mask(v);
        // Signed comparisons: ASCII is marked too, and cleared below with `high`.
        bits.lead |= mask(_mm_cmpgt_epi8(v, byte(0xBF)));
        bits.lead3 |= mask(_mm_cmpgt_epi8(v, byte(0xDF)));
        const __m128i c0_c1 = _mm_cmpeq_epi8(_mm_and_si128(v, byte(0xFE)), byte(0xC0));
        const __m128i f0_up = _mm_cmpeq_epi8(_mm_max_epu8(v, byte(0xF0)), v);
        const __m128i e0_ed = _mm_or_si128(_mm_cmpeq_epi8(v, byte(0xE0)), _mm_cmpeq_epi8(v, byte(0xED)));
        rare = _mm_or_si128(rare, _mm_or_si128(_mm_or_si128(c0_c1, f0_up), e0_ed));
    }
    bits.lead &= bits.high;
    bits.lead3 &= bits.high;
    if (_mm_movemask_epi8(rare) != 0) return utf8_rare_bits_sse2(p, bits);
    return bits;
}

inline bool valid_utf8_sse2(const unsigned char* p, std::size_t n) {
    return valid_utf8_blocks<utf8_bits_sse2, skip_ascii_sse2>(p, n);
}

std::size_t escaped_size_sse2(std::string_view s);
char* write_escaped_sse2(std::string_view s, char* out);
char* write_escaped_with_slack_sse2(std::string_view s, char* out);

// The common string, short and without an escape: copied sixteen bytes at a time while
// its end is looked for, read once.
inline char* escape_plain_string_sse2(const unsigned char* p, std::size_t& k, std::size_t n, char* out) {
    char* o = out + 2;
    for (std::size_t j = k + 1; j + 16 <= n && j - k <= PLAIN_STRING_MOST; j += 16, o += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        const int mask = escaped_mask(v);
        if (mask == 0) continue;
        const auto at = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        if (p[j + at] != '"') return nullptr;  // an escape
        std::memcpy(out, "\\\"", 2);
        std::memcpy(o + at, "\\\"", 2);
        k = j + at + 1;
        return o + at + 2;
    }
    return nullptr;
}

// A number of up to sixteen bytes in one store, no call.
inline void copy_short_sse2(char* out, const unsigned char* p, std::size_t n, std::size_t readable) {
    if (n <= 16 && readable >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    } else {
        std::memcpy(out, p, n);
    }
}
#endif

// ---- The forms the library uses ------------------------------------------------

#if KAVRA_JSON_SSE2
#define KAVRA_JSON_KERNEL(name) name##_sse2
#else
#define KAVRA_JSON_KERNEL(name) name##_portable
#endif

inline std::size_t skip_plain(const unsigned char* p, std::size_t i, std::size_t len) {
    return KAVRA_JSON_KERNEL(skip_plain)(p, i, len);
}
inline std::size_t skip_unescaped(const unsigned char* p, std::size_t i, std::size_t len) {
    return KAVRA_JSON_KERNEL(skip_unescaped)(p, i, len);
}
inline std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t len) {
    return KAVRA_JSON_KERNEL(skip_ascii)(p, i, len);
}
inline bool valid_utf8(const unsigned char* p, std::size_t n) { return KAVRA_JSON_KERNEL(valid_utf8)(p, n); }
inline StringBits string_bits(const unsigned char* p) { return KAVRA_JSON_KERNEL(string_bits)(p); }
inline std::uint64_t non_digit_bits(const unsigned char* p) { return KAVRA_JSON_KERNEL(non_digit_bits)(p); }
inline std::size_t escaped_size(std::string_view s) { return KAVRA_JSON_KERNEL(escaped_size)(s); }
inline char* write_escaped(std::string_view s, char* out) { return KAVRA_JSON_KERNEL(write_escaped)(s, out); }
inline char* write_escaped_with_slack(std::string_view s, char* out) {
    return KAVRA_JSON_KERNEL(write_escaped_with_slack)(s, out);
}
inline char* escape_plain_string(const unsigned char* p, std::size_t& k, std::size_t n, char* out) {
    return KAVRA_JSON_KERNEL(escape_plain_string)(p, k, n, out);
}
inline void copy_short(char* out, const unsigned char* p, std::size_t n, std::size_t readable) {
    KAVRA_JSON_KERNEL(copy_short)(out, p, n, readable);
}

#undef KAVRA_JSON_KERNEL

}  // namespace kavra::json::detail
