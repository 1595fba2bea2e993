// Redirect locations resolved against the URL that answered with them, as browsers
// resolve a reference against a base, then parsed as absolute URLs.
#include "daemon/url.hpp"

#include <string>

#include "text/text.hpp"

namespace kavra::daemon {

using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::to_lower_ascii;

namespace {

bool is_slash(char c) {
    return c == '/' || c == '\\';
}

// The scheme at the start of text (lower case), or empty when text starts with none.
std::string leading_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text[0])) return {};
    std::string scheme;
    for (char c : text) {
        if (c == ':') return scheme;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme += to_lower_ascii(c);
    }
    return {};
}

}  // namespace

std::expected<Url, std::string> resolve_redirect_location(const Url& base, std::string_view location) {
    const std::string ref = trim_url_input(location);
    std::string_view rel = ref;
    if (std::string scheme = leading_scheme(rel); !scheme.empty()) {
        // A different scheme makes the reference absolute; the base's own (special)
        // scheme leaves the rest relative to the base ("http:x" from an http page).
        if (scheme != base.scheme) return parse_url(rel);
        rel.remove_prefix(scheme.size() + 1);
    }

    // The base is an http(s) URL, so its href is "scheme://authority/path?query#frag".
    const std::size_t path_start = base.href.find('/', base.scheme.size() + 3);
    const std::string_view origin = std::string_view(base.href).substr(0, path_start);
    const std::string_view path_and_query = base.path_and_query;
    const std::string_view path = path_and_query.substr(0, path_and_query.find('?'));

    std::string text;
    if (rel.size() >= 2 && is_slash(rel[0]) && is_slash(rel[1])) {
        text = base.scheme + ":" + std::string(rel);
    } else if (!rel.empty() && is_slash(rel[0])) {
        text = std::string(origin) + std::string(rel);
    } else if (rel.empty()) {
        text = std::string(origin) + std::string(path_and_query);
    } else if (rel[0] == '?') {
        text = std::string(origin) + std::string(path) + std::string(rel);
    } else if (rel[0] == '#') {
        text = std::string(origin) + std::string(path_and_query) + std::string(rel);
    } else {
        const std::string_view dir = path.substr(0, path.rfind('/') + 1);
        text = std::string(origin) + std::string(dir) + std::string(rel);
    }
    return parse_url(text);
}

}  // namespace kavra::daemon
