// The small text helpers every other module shares: ASCII letters, digits and case,
// hex digits, splitting at a character, percent-encoding and -decoding, UTF-8 encoding
// and decoding, and Unicode white space at the ends of a text.
//
// Written by hand because the callers need exact contracts that no library gives in
// one piece: the JSON reader reports the exact byte where a string stops being UTF-8
// and reads strings in a hot loop, so what it uses is inline here; the URL parser
// decodes UTF-8 as browsers do (one U+FFFD for each maximal invalid subpart) and
// percent-decodes as the WHATWG URL Standard does (a "%" not followed by two hex
// digits stays as it is); and every class and case here is plain ASCII, where
// <cctype> depends on the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kavra::text {

// ---- ASCII -------------------------------------------------------------------

// Each takes a character of any integer type (char, unsigned char, char32_t) and
// looks at its value: a negative char is in no class and is never changed.
template <class C>
    requires std::is_integral_v<C>
constexpr bool is_ascii_digit(C c) {
    return c >= '0' && c <= '9';
}
template <class C>
    requires std::is_integral_v<C>
constexpr bool is_ascii_alpha(C c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// An ASCII capital letter in lower case; any other character as it is.
template <class C>
    requires std::is_integral_v<C>
constexpr C to_lower_ascii(C c) {
    return c >= 'A' && c <= 'Z' ? static_cast<C>(c + ('a' - 'A')) : c;
}

// Whether the two texts are equal when ASCII letters are compared without case, as URL
// schemes and HTTP header names are.
bool iequals_ascii(std::string_view a, std::string_view b);

// ---- Hex digits --------------------------------------------------------------

// The value of an ASCII hex digit of either case, or -1 for any other character.
template <class C>
    requires std::is_integral_v<C>
constexpr int hex_digit_value(C c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
    return -1;
}

// ---- Splitting ---------------------------------------------------------------

// The parts between the separators, empty ones included: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split(std::string_view text, char separator);

// ---- Percent-encoding and -decoding ------------------------------------------

// The URL Standard's percent-encode sets; C0 controls and everything above "~" are in
// all of them.
enum class PercentEncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends the code point, as UTF-8 bytes each written "%XX" (upper-case hex) when it is
// in the set.
void append_percent_encoded(char32_t c, PercentEncodeSet set, std::string& out);

// "%" and two hex digits become the byte they name; every other byte, "+" and a "%"
// without two hex digits after it included, is kept as it is.
std::string percent_decode(std::string_view text);

// ---- UTF-8 -------------------------------------------------------------------

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
inline void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The UTF-8 sequence that starts at one byte of a text.
struct Utf8Sequence {
    bool valid = false;
    // Valid: the sequence's length. Invalid: the length of its maximal invalid subpart
    // (the lead byte and the continuation bytes that could still have begun a valid
    // sequence), at least 1; decoders replace those bytes with one U+FFFD.
    std::size_t length = 0;
    char32_t code_point = 0;  // valid only
    bool truncated = false;   // invalid because the text ends inside the sequence
};

// Reads the sequence at text[i] (i < text.size()). Well-formed means the shortest form
// of a code point up to U+10FFFF that is no surrogate, as the Unicode Standard
// defines it.
//
// The JSON reader calls it for every non-ASCII character of every string, where a call
// would cost more than the work. g++ inlines it by itself (and forcing it there would
// change what else it inlines into the reader); clang has to be told.
#if defined(__clang__)
[[clang::always_inline]]
#endif
constexpr Utf8Sequence decode_utf8_at(std::string_view text, std::size_t i) {
    const std::size_t available = text.size() - i;
    const auto byte = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(text[i + k]); };
    // Whether byte k is there and continues the sequence.
    const auto continues = [&](std::size_t k) { return k < available && (byte(k) & 0xC0) == 0x80; };
    const char32_t first = byte(0);
    if (first < 0x80) return {true, 1, first, false};
    // Whether the second byte continues the sequence within its range, which is
    // narrower after four lead bytes: after E0 and F0 it would start a longer form than
    // needed, after ED a surrogate, after F4 a code point above U+10FFFF.
    bool second_fits;
    std::size_t width;
    if (first >= 0xC2 && first <= 0xDF) {
        second_fits = continues(1);
        if (second_fits) return {true, 2, ((first & 0x1F) << 6) | (byte(1) & 0x3F), false};
        width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        second_fits = continues(1) && !(first == 0xE0 && byte(1) < 0xA0) && !(first == 0xED && byte(1) > 0x9F);
        if (second_fits && continues(2))
            return {true, 3, ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), false};
        width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
        second_fits = continues(1) && !(first == 0xF0 && byte(1) < 0x90) && !(first == 0xF4 && byte(1) > 0x8F);
        if (second_fits && continues(2) && continues(3))
            return {true, 4,
                    ((first & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F),
                    false};
        width = 4;
    } else {
        return {false, 1, 0, false};
    }
    // Not well-formed: the bytes up to the first that does not fit.
    if (!second_fits) return {false, 1, 0, available < 2};
    std::size_t k = 2;
    while (k < width && continues(k)) ++k;
    return {false, k, 0, k >= available};
}

// Where a byte string stops being valid UTF-8: the length of the valid prefix and the
// length of the invalid sequence there (absent when the text ends inside a sequence).
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::size_t error_len = 0;  // 0: incomplete sequence at the end
};
// Null when the whole text is valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view text);

// Code points to UTF-8 (each at most U+10FFFF).
std::string encode_utf8(std::u32string_view code_points);
// UTF-8 to code points as the Encoding Standard decodes it: every maximal invalid
// subpart becomes one U+FFFD. `all_valid`, when given, tells whether none did.
std::u32string decode_utf8(std::string_view text, bool* all_valid = nullptr);

// ---- White space ------------------------------------------------------------

// Removes leading and trailing Unicode White_Space from valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kavra::text
