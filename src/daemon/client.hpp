// The daemon client: `call_daemon_rpc`, which carries one request to the daemon by HTTP
// POST and hands back the reply's `data` or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/curl_api.hpp"
#include "daemon/protocol.hpp"
#include "daemon/url.hpp"
#include "json/value.hpp"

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

// Where an exchange goes: the URL, the text libcurl is given for it, and whether it is
// on this machine's loopback interface.
struct Destination {
    explicit Destination(Url to);
    Url url;
    std::string target;  // the URL without its fragment
    bool loopback = false;
};

// A daemon endpoint as the calls to it use it: its text is parsed once, and each call
// goes to the same place or fails with the same text when it is made, without parsing
// again.
class Endpoint {
public:
    explicit Endpoint(std::string_view text);

    // Where the calls go, or the error text of every call (an endpoint that is no
    // http(s) URL with a host).
    const std::expected<Destination, std::string>& destination() const { return destination_; }

private:
    std::expected<Destination, std::string> destination_;
};

// One daemon call as steps, for a caller that performs the HTTP exchanges itself (the
// gateway's event loop runs several at once on libcurl's multi interface). Each
// exchange is a configured libcurl easy handle over a new connection; when it has
// completed, the call either has its outcome or a next exchange (a redirect). Not
// movable: libcurl's callbacks hold on to it while an exchange runs.
class DaemonCall {
public:
    // Draws the id and encodes the request; nothing is sent yet. The time limit counts
    // from here.
    DaemonCall(const Endpoint& endpoint, std::string_view method, kavra::json::Value params,
               const DaemonCallOptions& options = {});
    // An exchange still in progress is ended: its connection is closed.
    ~DaemonCall();
    DaemonCall(const DaemonCall&) = delete;
    DaemonCall& operator=(const DaemonCall&) = delete;

    // The handle of the exchange to perform now, or null when the call has its outcome.
    // Asked again before exchange_done, it is the same handle.
    CURL* next_exchange();
    // The exchange from next_exchange has completed with this libcurl result; its
    // handle is freed.
    void exchange_done(CURLcode result);
    // Once next_exchange has returned null: the reply's data or the error text.
    std::expected<kavra::json::Value, std::string> take_outcome();
    const DaemonCallStats& stats() const;
    // The libcurl functions the call uses (null when the call failed before needing them).
    const CurlApi* api() const;

private:
    struct State;
    std::expected<kavra::json::Value, std::string> timed_out() const;

    std::unique_ptr<State> state_;
    std::optional<std::expected<kavra::json::Value, std::string>> outcome_;
};

// One daemon call performed at once: draws the id, POSTs the encoded request to the
// endpoint (over a new connection), and judges the reply. Blocks until the daemon
// answers, the connection fails or the time limit (if any) runs out.
std::expected<kavra::json::Value, std::string> call_daemon_rpc(const Endpoint& endpoint, std::string_view method,
                                                               kavra::json::Value params,
                                                               const DaemonCallOptions& options = {});
// The same to an endpoint given as text, parsed for this call alone.
std::expected<kavra::json::Value, std::string> call_daemon_rpc(std::string_view endpoint,
                                                               std::string_view method,
                                                               kavra::json::Value params,
                                                               const DaemonCallOptions& options = {});

}  // namespace kavra::daemon
