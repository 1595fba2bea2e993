// The small text helpers every other module shares: ASCII letters, digits and case,
// hex digits, and percent-decoding.
//
// Written by hand because the callers need exact contracts: the URL parser and the
// resource URIs percent-decode as the WHATWG URL Standard does (a "%" not followed by
// two hex digits stays as it is), and every class and case here is plain ASCII, where
// <cctype> depends on the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace kavra::text {

// ---- ASCII -------------------------------------------------------------------

// Characters are taken as code points: pass bytes as unsigned char (a negative char
// becomes a large value that is in no class).
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An ASCII capital letter in lower case; any other character as it is, of the same type.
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
constexpr int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
    return -1;
}

// ---- Percent-decoding ----------------------------------------------------------

// "%" and two hex digits become the byte they name; every other byte, "+" and a "%"
// without two hex digits after it included, is kept as it is.
std::string percent_decode(std::string_view text);

}  // namespace kavra::text
