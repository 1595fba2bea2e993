// Absolute URL parsing and serialisation as the WHATWG URL Standard defines them (the
// parser browsers and most HTTP stacks use), for daemon endpoints, and the resolution
// of redirect locations.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavra::daemon {

struct Url {
    std::string href;    // the serialisation ("http://localhost/")
    std::string scheme;  // lower case, without ':'
    bool has_host = false;
    std::string host;    // serialised host ("127.0.0.1", "[::1]", "xn--mnchen-3ya.de"), empty without one
    std::optional<std::uint16_t> port;  // the explicit port, absent when omitted or the scheme default
    std::string path_and_query;         // path then "?query" if any, without fragment
};

// The scheme's default port (80 for http/ws, 443 for https/wss, 21 for ftp), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The text the parser reads: C0 controls and spaces at either end removed, then every
// tab and line break. Redirect locations are resolved on the same text.
std::string trim_url_input(std::string_view text);

// Parses text as an absolute URL without a base. The error is a short reason
// ("relative URL without a base", "invalid port number", ...), informative only.
std::expected<Url, std::string> parse_url(std::string_view text);

// Where a redirect's Location leads, resolved against the URL that answered with it as
// browsers resolve it. The base is an http(s) URL. The error is a short reason.
std::expected<Url, std::string> resolve_redirect_location(const Url& base, std::string_view location);

}  // namespace kavra::daemon
