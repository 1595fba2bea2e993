// The escaped form of a string (the inside of a JSON string), byte by byte: the tables
// and the one-byte escapes that the writer and the escaping kernels (escape.cpp) share.
#pragma once

#include <array>
#include <cstring>

namespace kavra::json::detail {

// 0: copied as is; otherwise the character after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> ESCAPE = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// What each byte adds to the text when escaped: 0, 1 ("\\n") or 5 ("\\u001f").
constexpr std::array<unsigned char, 256> EXTRA = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = ESCAPE[c] == 0 ? 0 : ESCAPE[c] == 'u' ? 5 : 1;
    return t;
}();

constexpr char HEX[] = "0123456789abcdef";

// One byte escaped at `out`; the end. Plain bytes and short escapes without a branch,
// which writes one byte past a plain byte: not for the last byte of a text.
inline char* escape_byte(unsigned char c, char* out) {
    const char e = ESCAPE[c];
    if (e == 'u') {
        std::memcpy(out, "\\u00", 4);
        out[4] = HEX[c >> 4];
        out[5] = HEX[c & 0xF];
        return out + 6;
    }
    out[0] = e != 0 ? '\\' : static_cast<char>(c);
    out[1] = e;
    return out + 1 + (e != 0);
}

// One byte escaped at `out`, nothing written past it.
inline char* escape_last_byte(unsigned char c, char* out) {
    if (ESCAPE[c] == 0) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    char escaped[6];
    const char* end = escape_byte(c, escaped);
    std::memcpy(out, escaped, static_cast<std::size_t>(end - escaped));
    return out + (end - escaped);
}

}  // namespace kavra::json::detail
