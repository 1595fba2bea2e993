#include "daemon/client.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "daemon/curl_api.hpp"
#include "json/large_text.hpp"
#include "text/text.hpp"

namespace kavra::daemon {

namespace json = kavra::json;
using text::iequals_ascii;
using text::is_ascii_digit;

// ---- Transport -------------------------------------------------------------

namespace {

// The reply body is reserved from Content-Length up to this much; a larger body still
// grows as it arrives, but a bogus length cannot demand memory up front.
constexpr std::size_t MAX_BODY_RESERVE = std::size_t{256} << 20;

// libcurl hands the body over in pieces of at most this size, one receive call each: its
// default of 16 KiB makes a large reply thousands of calls.
constexpr long RECEIVE_BUFFER_BYTES = 64 * 1024;
// The header lines of every request, the same for all: libcurl only reads the lists.
// An empty value stops libcurl from sending its own "Expect: 100-continue".
char no_expect_line[] = "Expect:";
char json_content_type_line[] = "content-type: application/json";
curl_slist json_content_type{json_content_type_line, nullptr};
curl_slist post_headers{no_expect_line, &json_content_type};
curl_slist get_headers{no_expect_line, nullptr};

// A request to a local daemon at most this long (target, body and a head's worth of
// header lines) leaves in one write and one segment: the loopback interface's segments
// are 16 KiB or more (macOS, Linux 64 KiB).
constexpr std::size_t ONE_SEGMENT_BYTES = 8 * 1024;
constexpr std::size_t HEAD_BYTES = 512;

// CURLOPT_QUICK_EXIT by its number in libcurl 7.87 and later: older headers lack the name,
// and the library in use at run time may be newer than the headers.
constexpr auto OPT_QUICK_EXIT = static_cast<CURLoption>(CURLOPTTYPE_LONG + 322);
#if LIBCURL_VERSION_NUM >= 0x075700
static_assert(OPT_QUICK_EXIT == CURLOPT_QUICK_EXIT);
#endif

// The URL as error texts show it: without a password, which would otherwise travel to
// the client and the model in the clear.
std::string shown_url(const Url& url) {
    std::string href = url.href;
    std::size_t authority = href.find("://");
    if (authority == std::string::npos) return href;
    authority += 3;
    std::size_t at = href.find('@', authority);
    if (at == std::string::npos || at > href.find_first_of("/?#", authority)) return href;
    std::size_t colon = href.find(':', authority);  // ':' and '@' inside user info are percent-encoded
    if (colon > at) return href;
    if (colon == authority) href.erase(authority, at + 1 - authority);  // no user name left
    else href.erase(colon, at - colon);
    return href;
}

std::unexpected<std::string> request_failed(std::string_view description, const Url* url) {
    std::string text(ERR_REQUEST_FAILED);
    text += description;
    if (url != nullptr) {
        text += " for url (";
        text += shown_url(*url);
        text += ')';
    }
    return std::unexpected(std::move(text));
}

std::unexpected<std::string> decode_failed() {
    return std::unexpected(std::string(ERR_DECODE));
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// 127.0.0.0/8 as the URL parser writes IPv4 addresses (four decimal parts), ::1, and
// localhost: a daemon there is never reached through a proxy from the environment.
bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_ascii_digit<char>)) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one HTTP exchange saw, filled in by the libcurl callbacks.
struct Exchange {
    int status = 0;                       // of the head being read
    std::optional<std::string> location;  // its first Location
    std::optional<std::uint64_t> content_length;
    bool head_done = false;        // a final (non-1xx) head has arrived
    bool stopped_at_head = false;  // we ended the transfer after a non-2xx head
    bool body_failed = false;      // the body could not be stored
    json::LargeText body;
    std::uint64_t bytes_sent = 0;  // request body bytes that went out
};

// "HTTP/1.1 200 OK\r\n", "HTTP/2 204 \r\n": the three-digit code, or 0.
int parse_status_line(std::string_view line) {
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
    const std::string_view code = line.substr(sp + 1, 3);
    if (!std::all_of(code.begin(), code.end(), is_ascii_digit<char>)) return 0;
    if (line.size() > sp + 4 && line[sp + 4] != ' ' && line[sp + 4] != '\r' && line[sp + 4] != '\n') return 0;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// Called by libcurl once per header line, with the status line first and an empty line
// last. At the end of a final head a non-2xx status ends the transfer: its body is not
// read.
extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (ex.head_done) return length;  // trailers after a chunked body
    const std::string_view line(data, length);

    if (line.starts_with("HTTP/")) {
        ex.status = parse_status_line(line);
        ex.location.reset();
        ex.content_length.reset();
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (ex.status >= 100 && ex.status <= 199) {  // interim head; the real one follows
            ex.status = 0;
            return length;
        }
        ex.head_done = true;
        if (ex.status >= 200 && ex.status <= 299) {
            // Not fatal when refused: the body grows as it arrives.
            if (ex.content_length) {
                const auto reserve = static_cast<std::size_t>(std::min<std::uint64_t>(*ex.content_length, MAX_BODY_RESERVE));
                ex.body.try_reserve(reserve);
            }
            return length;
        }
        ex.stopped_at_head = true;
        return 0;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (iequals_ascii(name, "location")) {
        if (!ex.location) ex.location.emplace(value);
    } else if (iequals_ascii(name, "content-length")) {
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && end == value.data() + value.size()) ex.content_length = n;
    }
    return length;
}

extern "C" std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (!ex.head_done || ex.stopped_at_head) return 0;
    if (!ex.body.try_append(std::string_view(data, length))) {
        ex.body_failed = true;
        return 0;
    }
    return length;
}

// Sets up one exchange over a new connection on a fresh handle. `body` null means GET;
// `timeout_ms` 0 means no time limit. False when the handle could not be set up.
bool configure(const CurlApi& api, CURL* h, const Destination& to, const std::string* body, long timeout_ms,
               Exchange& ex) {
    curl_slist* headers = body != nullptr ? &post_headers : &get_headers;
    bool ok = api.easy_setopt(h, CURLOPT_URL, to.target.c_str()) == CURLE_OK &&
              // The path is already normalised; send it exactly as written.
              api.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(&ex)) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
              api.easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&ex)) == CURLE_OK;
    // Without a time limit libcurl has none for the whole transfer, but gives up
    // connecting after 300 s unless told otherwise; the longest wait it accepts (~24 days)
    // stands for none. An older libcurl that refuses the value keeps its default. A
    // limit for the whole transfer also bounds connecting.
    if (ok) api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(INT_MAX / 1000));
    // A libcurl that refuses the size keeps its default.
    if (ok) api.easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    // The process ignores SIGPIPE already: libcurl need not set and restore the
    // handler around every step of the transfer (two system calls each time).
    if (ok) ok = api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A call that ends while its name lookup runs (time limit, cancellation) leaves the
    // lookup behind instead of waiting for the resolver thread. libcurl before 7.87
    // does not know the option (CURLE_UNKNOWN_OPTION) and waits as before.
    if (ok) api.easy_setopt(h, OPT_QUICK_EXIT, 1L);
    if (ok && timeout_ms > 0) ok = api.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
    if (ok && to.loopback) {
        ok = api.easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
        // Nagle's rule holds back a small segment only while data sent before it is
        // unacknowledged; a request that leaves in one segment on a new connection has
        // none before it, so TCP_NODELAY (libcurl's default) would change nothing but
        // cost a system call per call. libcurl writes the head and a body this small
        // in one piece.
        const std::size_t request_bytes = to.target.size() + HEAD_BYTES + (body != nullptr ? body->size() : 0);
        if (ok && request_bytes <= ONE_SEGMENT_BYTES) ok = api.easy_setopt(h, CURLOPT_TCP_NODELAY, 0L) == CURLE_OK;
    }
    if (ok && body != nullptr) {
        ok = api.easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
             api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())) ==
                 CURLE_OK &&
             api.easy_setopt(h, CURLOPT_POSTFIELDS, body->data()) == CURLE_OK;
    }
    return ok;
}

bool is_http_scheme(const Url& url) {
    return url.scheme == "http" || url.scheme == "https";
}

}  // namespace

Destination::Destination(Url to) : url(std::move(to)) {
    // libcurl does not send fragments, but keep them out of its URL parser altogether.
    target = url.href.substr(0, url.href.find('#'));
    loopback = is_loopback_host(url.host);
}

namespace {

std::expected<Destination, std::string> destination_of(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return request_failed(DESC_BUILDER, nullptr);
    if (!url->has_host || !is_http_scheme(*url)) return request_failed(DESC_BUILDER, &*url);
    return Destination(std::move(*url));
}

}  // namespace

Endpoint::Endpoint(std::string_view text) : destination_(destination_of(text)) {}

// What a call holds while it runs: the request, where it goes next, and the exchange
// in progress with its handle.
struct DaemonCall::State {
    const CurlApi* api = nullptr;
    std::uint64_t request_id = 0;
    std::string body;
    const Destination* to = nullptr;          // the endpoint's, or `redirected`
    std::optional<Destination> redirected;  // where the last redirect leads
    bool post = true;
    int redirects = 0;
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::steady_clock::time_point start;
    DaemonCallStats stats;
    Exchange ex;
    CURL* handle = nullptr;

    // Frees the handle of the exchange in progress; an open connection is closed.
    void end_exchange() {
        if (handle != nullptr) api->easy_cleanup(handle);
        handle = nullptr;
    }
};

DaemonCall::DaemonCall(const Endpoint& endpoint, std::string_view method, json::Value params,
                       const DaemonCallOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.start = std::chrono::steady_clock::now();
    s.timeout = options.timeout;
    const DaemonRequest request = make_daemon_request(method, std::move(params));
    s.request_id = request.id;

    const auto& destination = endpoint.destination();
    if (!destination) {
        outcome_ = std::unexpected(destination.error());
        return;
    }
    s.to = &*destination;
    s.api = curl_api();
    if (s.api == nullptr) {
        outcome_ = request_failed(DESC_SEND, &s.to->url);
        return;
    }
    s.body = encode_daemon_request(request);
}

DaemonCall::~DaemonCall() {
    if (state_) state_->end_exchange();
}

std::expected<json::Value, std::string> DaemonCall::timed_out() const {
    return request_failed(std::string(DESC_TIMED_OUT) + std::to_string(state_->timeout->count()) + " ms",
                          &state_->to->url);
}

CURL* DaemonCall::next_exchange() {
    if (outcome_) return nullptr;
    State& s = *state_;
    if (s.handle != nullptr) return s.handle;
    // Every exchange gets what is left of the call's time.
    long timeout_ms = 0;
    if (s.timeout) {
        const auto left = *s.timeout - std::chrono::ceil<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - s.start);
        if (left.count() <= 0) {
            outcome_ = timed_out();
            return nullptr;
        }
        timeout_ms = static_cast<long>(std::min<std::int64_t>(left.count(), LONG_MAX));
    }
    s.ex = Exchange{};
    s.handle = s.api->easy_init();
    if (s.handle == nullptr || !configure(*s.api, s.handle, *s.to, s.post ? &s.body : nullptr, timeout_ms, s.ex)) {
        s.end_exchange();
        outcome_ = request_failed(DESC_SEND, &s.to->url);
        return nullptr;
    }
    return s.handle;
}

void DaemonCall::exchange_done(CURLcode result) {
    State& s = *state_;
    Exchange& ex = s.ex;
    curl_off_t uploaded = 0;
    if (s.api->easy_getinfo(s.handle, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK && uploaded > 0)
        ex.bytes_sent = static_cast<std::uint64_t>(uploaded);
    s.end_exchange();
    s.stats.http_status = ex.head_done ? ex.status : 0;
    s.stats.bytes_sent += ex.bytes_sent;
    s.stats.bytes_received += ex.body.size();
    const Url& url = s.to->url;
    if (result == CURLE_OPERATION_TIMEDOUT) {
        outcome_ = timed_out();
        return;
    }
    if (ex.stopped_at_head) {
        if (is_redirect_status(ex.status) && ex.location) {
            if (s.redirects == MAX_REDIRECTS) {
                outcome_ = request_failed(DESC_REDIRECT, &url);
                return;
            }
            auto next = resolve_redirect_location(url, *ex.location);
            if (!next || !is_http_scheme(*next)) {
                outcome_ = request_failed(DESC_REDIRECT, &url);
                return;
            }
            // As browsers do: 301 and 302 turn a POST into a GET, 303 turns anything
            // but GET into a GET, both without body; 307 and 308 repeat the request.
            if (ex.status == 301 || ex.status == 302 || ex.status == 303) s.post = false;
            s.redirected.emplace(std::move(*next));
            s.to = &*s.redirected;
            ++s.redirects;
            return;  // next_exchange goes on with the new URL
        }
        if (ex.status < 100) {
            outcome_ = request_failed(DESC_SEND, &url);  // malformed status line
        } else {
            outcome_ = std::unexpected(std::string(ERR_HTTP) + std::to_string(ex.status));
        }
        return;
    }
    if (!ex.head_done) {
        outcome_ = request_failed(DESC_SEND, &url);
        return;
    }
    // A 2xx head arrived: from here on every failure is a body that could not be read.
    if (result != CURLE_OK || ex.body_failed) {
        outcome_ = decode_failed();
        return;
    }
    const auto body = std::make_shared<const json::LargeText>(std::move(ex.body));
    auto response = decode_daemon_response(body->view(), body);
    if (!response) {
        outcome_ = decode_failed();
        return;
    }
    outcome_ = judge_daemon_response(std::move(*response), s.request_id);
}

std::expected<json::Value, std::string> DaemonCall::take_outcome() {
    return std::move(*outcome_);
}

const DaemonCallStats& DaemonCall::stats() const {
    return state_->stats;
}

const CurlApi* DaemonCall::api() const {
    return state_->api;
}

std::expected<json::Value, std::string> call_daemon_rpc(const Endpoint& endpoint, std::string_view method,
                                                        json::Value params, const DaemonCallOptions& options) {
    DaemonCall call(endpoint, method, std::move(params), options);
    while (CURL* handle = call.next_exchange()) call.exchange_done(call.api()->easy_perform(handle));
    if (options.stats != nullptr) *options.stats = call.stats();
    return call.take_outcome();
}

std::expected<json::Value, std::string> call_daemon_rpc(std::string_view endpoint, std::string_view method,
                                                        json::Value params, const DaemonCallOptions& options) {
    return call_daemon_rpc(Endpoint(endpoint), method, std::move(params), options);
}

}  // namespace kavra::daemon
