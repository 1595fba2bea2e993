// The reply record the daemon sends back for one request, and how a reply body is read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace kavra::daemon {

// One reply: `id` echoes the request, `ok` tells whether the method was carried out,
// `data` holds the result or the daemon's error description (any JSON value).
struct DaemonResponse {
    std::uint64_t id = 0;
    bool ok = false;
    kavra::json::Value data;

    friend bool operator==(const DaemonResponse&, const DaemonResponse&) = default;
};

// Reads a whole reply body: exactly one JSON value (white space around it allowed),
// either an object with `id`, `ok` and `data` once each (other members skipped) or the
// positional array [id, ok, data]. `id` must be an unsigned integer written without
// fraction or exponent, `ok` a literal boolean; nesting is limited to 127 levels. The
// error is a short reason, for diagnostics only.
std::expected<DaemonResponse, std::string> decode_daemon_response(std::string_view body);

}  // namespace kavra::daemon
