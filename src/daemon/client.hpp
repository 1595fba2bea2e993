// The daemon client: `call_daemon_rpc`, which carries one request to the daemon by HTTP
// POST and hands back the reply's `data` or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/protocol.hpp"
#include "daemon/url.hpp"
#include "json/json.hpp"

namespace kavra::daemon {

// ---- Error texts -----------------------------------------------------------

inline constexpr std::string_view ERR_REQUEST_FAILED = "daemon rpc request failed: ";
inline constexpr std::string_view ERR_HTTP = "daemon rpc http error: ";
inline constexpr std::string_view ERR_DECODE = "daemon rpc decode failed: error decoding response body";
// The texts of a reply that does not carry out the request (ERR_ID_MISMATCH,
// ERR_COMMAND) are with the records, in protocol.hpp.

// The HTTP client's descriptions that follow ERR_REQUEST_FAILED; all but the first are
// followed by " for url (U)".
inline constexpr std::string_view DESC_BUILDER = "builder error";
inline constexpr std::string_view DESC_SEND = "error sending request";
inline constexpr std::string_view DESC_REDIRECT = "error following redirect";
// "timed out after 500 ms": the call's time limit ran out.
inline constexpr std::string_view DESC_TIMED_OUT = "timed out after ";

// Redirects followed per call, at most; one more is an error.
inline constexpr int MAX_REDIRECTS = 10;

// ---- Transport -------------------------------------------------------------

// What one call did on the wire.
struct DaemonCallStats {
    int http_status = 0;               // of the last exchange's response head; 0: it got none
    std::uint64_t bytes_sent = 0;      // request body bytes sent, redirects included
    std::uint64_t bytes_received = 0;  // reply body bytes received
};

struct DaemonCallOptions {
    // The longest a call may take, from its start to the end of the reply body:
    // connecting, waiting for heads, reading bodies and following redirects all count.
    // None: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Filled in when set.
    DaemonCallStats* stats = nullptr;
};

// One daemon call: draws the id, POSTs the encoded request to the endpoint (parsed
// afresh, over a new connection), and judges the reply. Blocks until the daemon answers,
// the connection fails or the time limit (if any) runs out.
std::expected<kavra::json::Value, std::string> call_daemon_rpc(std::string_view endpoint,
                                                               std::string_view method,
                                                               kavra::json::Value params,
                                                               const DaemonCallOptions& options = {});

}  // namespace kavra::daemon
