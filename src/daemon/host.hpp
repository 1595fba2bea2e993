// The URL Standard's host parser, for the URL parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavra::daemon {

// The code point the URL and host parsers read past the end of their input; no
// character has it.
inline constexpr char32_t END = 0xFFFFFFFF;

inline constexpr std::string_view EMPTY_HOST = "empty host";

// The serialised host ("127.0.0.1", "[::1]", "xn--mnchen-3ya.de", an opaque host
// percent-encoded), or why the text is no host. `opaque`: the URL's scheme is not
// special, so a host that is not in brackets is kept as written.
std::expected<std::string, std::string> parse_host(std::u32string_view in, bool opaque);

}  // namespace kavra::daemon
