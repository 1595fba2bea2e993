// The WHATWG basic URL parser for absolute URLs (no base URL) and its serialiser. The
// input is read as UTF-8 (invalid sequences become U+FFFD, as browsers decode it) and
// the parser runs on code points; hosts are parsed in host.cpp.
#include "daemon/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/host.hpp"
#include "text/text.hpp"

namespace kavra::daemon {
namespace {

using text::PercentEncodeSet;
using text::append_percent_encoded;
using text::decode_utf8;
using text::encode_utf8;
using text::iequals_ascii;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::to_lower_ascii;

using Refusal = std::unexpected<std::string>;

constexpr std::string_view RELATIVE_WITHOUT_BASE = "relative URL without a base";
constexpr std::string_view INVALID_PORT = "invalid port number";

// An entry without a port still marks its scheme as special. For "file", default_port therefore
// returns none, just as it does for an unknown scheme, and only is_special tells the two apart.
struct SchemePort {
    std::string_view scheme;
    std::optional<std::uint16_t> port;
};

// The special schemes and their default ports.
constexpr std::array<SchemePort, 6> SPECIAL_SCHEMES{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The comparison is exact, so the scheme must already be lower case. run_parser lowers each letter
// before it asks.
bool is_special(std::string_view scheme) {
    return std::ranges::any_of(SPECIAL_SCHEMES,
                               [&](const SchemePort& s) { return s.scheme == scheme; });
}

// ---- The basic URL parser -----------------------------------------------------

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    // Reached only by schemes that are not special, once one slash after the colon has been
    // consumed. A second slash means an authority follows.
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    // The rest of a URL such as "mailto:x", kept as one string: it is not split at slashes, and
    // dot segments are not resolved.
    opaque_path,
    query,
    fragment,
};

// Takes code points, for the file host buffer, which has not been encoded yet. The overload below
// takes a finished path segment.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// Accepts ':' only. Segments already in the path have had '|' rewritten, so shorten_path needs no
// wider test.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Segments are compared in their encoded form. A '%' in the input passes through the path encoding
// unchanged, so a typed "%2e" or "%2E" has to be recognised as a dot here.
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// The optionals separate absent from empty, and the serialiser depends on it: an empty host still
// writes "//" and an empty query still writes "?". When opaque_path is set, path stays empty and
// is not used.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Runs a state machine over the code points, filling the record as each part ends. buffer collects
// the scheme, credentials, host and port in turn, so a state must clear it before the next one
// that reads it. The path gathers in segment instead, already encoded. The first refusal ends the
// parse, and nothing of the partial record is returned.
std::expected<Record, std::string> run_parser(std::u32string_view input) {
    Record url;
    State state = State::scheme_start;
    std::u32string buffer;
    std::string segment;  // the path segment being read, percent-encoded
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;

    // Reading past the end yields END instead of failing, so the states can look ahead freely and
    // treat the end of input as one more terminator.
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : END; };
    auto shorten_path = [&] {
        if (url.scheme == "file" && url.path.size() == 1 &&
            is_normalized_windows_drive_letter(url.path[0])) {
            return;
        }
        if (!url.path.empty()) url.path.pop_back();
    };

    // Each run reads the code point at the pointer; states may move the pointer back
    // to have code points read again. The machine stops after a run that leaves the
    // pointer at the end of the input.
    for (std::size_t pointer = 0;; ++pointer) {
        const char32_t c = at(pointer);
        const auto next = [&](std::size_t ahead) { return at(pointer + ahead); };
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer += to_lower_ascii(c);
                    state = State::scheme;
                } else {
                    return Refusal(RELATIVE_WITHOUT_BASE);
                }
                break;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower_ascii(c);
                } else if (c == ':') {
                    url.scheme = encode_utf8(buffer);
                    buffer.clear();
                    special = is_special(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (next(1) == '/') {
                        state = State::path_or_authority;
                        // Steps over the slash just seen, so path_or_authority looks at the
                        // character after it.
                        ++pointer;
                    } else {
                        // Engages the optional even if nothing follows, so "foo:" has an empty
                        // opaque path and not an empty list of segments.
                        url.opaque_path.emplace();
                        state = State::opaque_path;
                    }
                } else {
                    return Refusal(RELATIVE_WITHOUT_BASE);
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                // Both branches lead to the same state; they differ only in whether the two
                // slashes are consumed here or the character is read again there.
                if (c == '/' && next(1) == '/') {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t cp : buffer) {
                        // Only the first ':' splits username from password. The flag outlives this
                        // loop, so text before a later '@' goes on extending the password.
                        if (cp == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_percent_encoded(cp, PercentEncodeSet::userinfo,
                                               password_token_seen ? url.password : url.username);
                    }
                    buffer.clear();
                } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return Refusal(EMPTY_HOST);
                    pointer -= buffer.size() + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += c;
                }
                break;

            case State::host:
                // The colons of an IPv6 address in brackets are part of the host. In "[::1]:8080"
                // only the colon after ']' starts the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return Refusal(EMPTY_HOST);
                    auto host = parse_host(buffer, !special);
                    if (!host) return Refusal(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // The terminator is read again by path_start, which decides between path,
                    // query and fragment.
                    --pointer;
                    // Other schemes may pass an empty buffer on to parse_host, but an empty host
                    // followed by ':' is refused above for every scheme.
                    if (special && buffer.empty()) return Refusal(EMPTY_HOST);
                    auto host = parse_host(buffer, !special);
                    if (!host) return Refusal(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer += c;
                } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t d : buffer) {
                            port = port * 10 + (d - '0');
                            // Checked after each digit, so a long run of digits cannot overflow
                            // the 32-bit value. "65536" reaches 6553 * 10 + 6 and is refused,
                            // while leading zeros do no harm: "0080" is 80.
                            if (port > 0xFFFF) return Refusal(INVALID_PORT);
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url.scheme) == value) {
                            url.port.reset();
                        } else {
                            url.port = value;
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return Refusal(INVALID_PORT);
                }
                break;

            case State::file:
                url.scheme = "file";
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter begins the path (it needs no encoding).
                        segment = encode_utf8(buffer);
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !special);
                        if (!host) return Refusal(host.error());
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != END) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (c == END || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(segment)) {
                        shorten_path();
                        // A dot segment at the end of the path leaves an empty segment, which
                        // keeps the trailing slash: "/a/b/.." becomes "/a/" and "/a/." becomes
                        // "/a/". With a slash behind it, the next segment supplies that slash
                        // itself.
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(segment)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(segment)) {
                            segment[1] = ':';
                        }
                        url.path.push_back(std::move(segment));
                    }
                    // The segment may just have been moved from, and clearing puts it back in a
                    // known state before the next one is gathered.
                    segment.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    append_percent_encoded(c, PercentEncodeSet::path, segment);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != END) {
                    append_percent_encoded(c, PercentEncodeSet::c0_control, *url.opaque_path);
                }
                break;

            case State::query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != END) {
                    // The set depends on the scheme: special_query also encodes the apostrophe.
                    append_percent_encoded(c, special ? PercentEncodeSet::special_query : PercentEncodeSet::query,
                                           *url.query);
                }
                break;

            case State::fragment:
                if (c != END) append_percent_encoded(c, PercentEncodeSet::fragment, *url.fragment);
                break;
        }
        // A state that stepped back from the end leaves the pointer below the size, so the loop
        // runs again and the next state sees END too.
        if (pointer >= input.size()) break;
    }
    return url;
}

// Each segment gets a leading slash, so one empty segment gives "/" and no segments give an empty
// string.
std::string serialize_path(const Record& url) {
    if (url.opaque_path) return *url.opaque_path;
    std::string out;
    for (const std::string& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const SchemePort& s : SPECIAL_SCHEMES) {
        if (s.scheme == scheme) return s.port;
    }
    return std::nullopt;
}

// Bytes are compared as unsigned, since otherwise UTF-8 bytes from 0x80 up would be negative where
// char is signed and be trimmed as controls. A second pass changes nothing, so text built by
// resolve_redirect_location can go through parse_url again.
std::string trim_url_input(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string kept;
    kept.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c != '\t' && c != '\n' && c != '\r') kept += c;
    }
    return kept;
}

// Builds href and the separate fields from one record, so they agree with each other. Parsing an
// address in another spelling gives the normalised form, with lower-case scheme, no default port
// and no dot segments.
std::expected<Url, std::string> parse_url(std::string_view text) {
    const std::u32string input = decode_utf8(trim_url_input(text));
    auto parsed = run_parser(input);
    if (!parsed) return Refusal(std::move(parsed.error()));
    const Record& url = *parsed;

    Url out;
    out.scheme = url.scheme;
    out.href = url.scheme + ':';
    if (url.host) {
        out.href += "//";
        // Either part alone is enough for the '@': a password without a username is written as
        // ":p@".
        if (!url.username.empty() || !url.password.empty()) {
            out.href += url.username;
            if (!url.password.empty()) out.href += ':' + url.password;
            out.href += '@';
        }
        out.href += *url.host;
        if (url.port) out.href += ':' + std::to_string(*url.port);
    } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
        out.href += "/.";
    }
    out.path_and_query = serialize_path(url);
    if (url.query) out.path_and_query += '?' + *url.query;
    out.href += out.path_and_query;
    if (url.fragment) out.href += '#' + *url.fragment;

    out.has_host = url.host && !url.host->empty();
    out.host = url.host.value_or("");
    out.port = url.port;
    return out;
}

}  // namespace kavra::daemon
