/*
 * Compares, splits and percent-codes text byte by byte, leaving digits, case and UTF-8 to the
 * header's helpers. Encoding takes one code point at a time: a set lookup decides whether it
 * passes through or is written as its escaped UTF-8 bytes. The views that split returns point into
 * the caller's text and must not outlive it.
 */
#include "text/text.hpp"

#include <algorithm>

namespace kavra::text {

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return to_lower_ascii(static_cast<unsigned char>(x)) == to_lower_ascii(static_cast<unsigned char>(y));
           });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        // After a trailing separator start equals the size, which substr still accepts, so the
        // last part is empty.
        start = end + 1;
    }
}

namespace {

bool in_encode_set(char32_t c, PercentEncodeSet set) {
    // Settles everything outside printable ASCII first, so the cast below cannot cut a larger code
    // point down to a listed character.
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case PercentEncodeSet::c0_control: return false;
        case PercentEncodeSet::fragment: return any_of(" \"<>`");
        case PercentEncodeSet::query: return any_of(" \"#<>");
        case PercentEncodeSet::special_query: return any_of(" \"#<>'");
        case PercentEncodeSet::path: return any_of(" \"#<>?`{}");
        case PercentEncodeSet::userinfo: return any_of(" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

}  // namespace

void append_percent_encoded(char32_t c, PercentEncodeSet set, std::string& out) {
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(c, bytes);
    for (unsigned char b : bytes) {
        out += '%';
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must fit: for "%4" at the end, i + 2 equals the size and the percent sign is
        // kept. "%41" gives 4 * 16 + 1 = 65.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
            const int low = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace kavra::text
