// The daemon's wire records: the request the gateway sends and its id counter, the
// reply the daemon sends back and how a reply body is read, and how a reply is judged
// into the call's outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace kavra::daemon {

// ---- Request -----------------------------------------------------------------

// A counter, not a constant: it holds the id the next request of this process gets
// (1, 2, 3, ...). Each call draws its id first, so a call that fails before anything
// is sent still uses one up. The only mutable state of the client.
using RequestIdCounter = std::atomic<std::uint64_t>;
extern RequestIdCounter NEXT_ID;

// One request, written in member order. An absent kind is written as null.
struct DaemonRequest {
    std::optional<std::string> kind;
    std::uint64_t id = 0;
    std::string method;
    kavra::json::Value params;
};

// A request of kind "request" with the next id from NEXT_ID.
DaemonRequest make_daemon_request(std::string_view method, kavra::json::Value params);

// The request as one compact JSON object: kind, id, method, params in that order.
std::string encode_daemon_request(const DaemonRequest& request);

// ---- Reply -------------------------------------------------------------------

// One reply: `id` echoes the request, `ok` tells whether the method was carried out,
// `data` holds the result or the daemon's error description (any JSON value).
struct DaemonResponse {
    std::uint64_t id = 0;
    bool ok = false;
    kavra::json::Value data;

    friend bool operator==(const DaemonResponse&, const DaemonResponse&) = default;
};

// The levels of a reply built as a tree: the reply and its data. Deeper containers stay
// canonical text, which is all the gateway does with them, at a fraction of a tree's
// memory.
inline constexpr int REPLY_BUILT_LEVELS = 2;

// Reads a whole reply body: exactly one JSON value (white space around it allowed),
// either an object with `id`, `ok` and `data` once each (other members skipped) or the
// positional array [id, ok, data]. `id` must be an unsigned integer written without
// fraction or exponent, `ok` a literal boolean; nesting is limited to 127 levels. The
// error is a short reason, for diagnostics only. Large containers of `data` that are
// kept as text share the body with `owner`, which keeps it alive, instead of copying it.
std::expected<DaemonResponse, std::string> decode_daemon_response(std::string_view body,
                                                                  const std::shared_ptr<const void>& owner);
// The same for a body of its own.
std::expected<DaemonResponse, std::string> decode_daemon_response(std::string body);

// ---- Judging a reply ---------------------------------------------------------

inline constexpr std::string_view ERR_ID_MISMATCH = "daemon rpc id mismatch";
inline constexpr std::string_view ERR_COMMAND = "daemon rpc command error";

// The daemon's error description inside a failed reply.
struct DaemonError {
    std::string code;
    std::string message;

    friend bool operator==(const DaemonError&, const DaemonError&) = default;
};

// An object with string members `code` and `message` (others ignored), or an array of
// exactly two strings (code, message).
std::optional<DaemonError> read_daemon_error(const kavra::json::Value& data);

// The call's outcome from a decoded reply: "daemon rpc id mismatch" when the id is not
// the one sent, else `data` when ok, else "code:message" or "daemon rpc command error".
std::expected<kavra::json::Value, std::string> judge_daemon_response(DaemonResponse&& response,
                                                                     std::uint64_t sent_id);

}  // namespace kavra::daemon
