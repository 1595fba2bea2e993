// Unicode White_Space at the ends of a text.
#include "text/text.hpp"

#include <array>

namespace kavra::text {

namespace {

// Unicode White_Space, as UTF-8.
constexpr std::string_view WHITE_SPACE[] = {
    "\t", "\n", "\v", "\f", "\r", " ",  // U+0009..U+000D, U+0020
    "\xC2\x85",                         // U+0085 next line
    "\xC2\xA0",                         // U+00A0 no-break space
    "\xE1\x9A\x80",                     // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",  // U+2000..U+2003
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",  // U+2004..U+2007
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                  // U+2008..U+200A
    "\xE2\x80\xA8",  // U+2028 line separator
    "\xE2\x80\xA9",  // U+2029 paragraph separator
    "\xE2\x80\xAF",  // U+202F narrow no-break space
    "\xE2\x81\x9F",  // U+205F medium mathematical space
    "\xE3\x80\x80",  // U+3000 ideographic space
};

// The bytes a white space sequence can start or end with; any other byte at an end
// of the text settles the question without scanning the list.
constexpr auto edge_bytes(bool first) {
    std::array<bool, 256> bytes{};
    for (std::string_view ws : WHITE_SPACE)
        bytes[static_cast<unsigned char>(first ? ws.front() : ws.back())] = true;
    return bytes;
}
constexpr auto FIRST_BYTES = edge_bytes(true);
constexpr auto LAST_BYTES = edge_bytes(false);

// Every white space sequence is a whole code point, and in valid UTF-8 no code point
// starts or ends inside another, so matching bytes at either end is exact.
std::size_t leading_space(std::string_view s) {
    if (s.empty() || !FIRST_BYTES[static_cast<unsigned char>(s.front())]) return 0;
    for (std::string_view ws : WHITE_SPACE)
        if (s.starts_with(ws)) return ws.size();
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    if (s.empty() || !LAST_BYTES[static_cast<unsigned char>(s.back())]) return 0;
    for (std::string_view ws : WHITE_SPACE)
        if (s.ends_with(ws)) return ws.size();
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace kavra::text
