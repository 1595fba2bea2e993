// The daemon endpoint from arbitrary environment values, and URL handling on arbitrary
// text. The input holds up to five fields separated by line feeds: the values of
// KAVRA_MCP_DAEMON_RPC_URL, KAVRA_DAEMON_RPC_HTTP_URL, KAVRA_DAEMON_RPC_URL and
// KAVRA_DAEMON_PORT (a field starting with a NUL byte leaves the variable unset; a value
// ends at its first NUL, as the environment cannot hold one), then a redirect Location
// (the rest of the input).
//
// The endpoint must follow the documented choice and normalisation. Every URL the parser
// accepts (the endpoint, the raw fields, redirect targets) must serialise to printable
// ASCII, without spaces for http and https (what reaches libcurl), and must parse again
// to the same record.
#include <cstdlib>

#include "daemon/client.hpp"
#include "daemon/url.hpp"
#include "fuzz_check.hpp"
#include "gateway/entry.hpp"
#include "text/text.hpp"

namespace json = kavra::json;
namespace dm = kavra::daemon;

namespace {

constexpr const char* VARIABLES[] = {"KAVRA_MCP_DAEMON_RPC_URL", "KAVRA_DAEMON_RPC_HTTP_URL", "KAVRA_DAEMON_RPC_URL",
                                     "KAVRA_DAEMON_PORT"};

// The endpoint as the start-up rules choose it.
std::string expected_endpoint(const std::optional<std::string> (&values)[4]) {
    auto usable = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
        if (!v || kavra::text::find_utf8_error(*v)) return std::nullopt;
        std::string_view t = kavra::text::trim_unicode_whitespace(*v);
        if (t.empty()) return std::nullopt;
        return t;
    };
    for (int i = 0; i < 3; ++i) {
        auto t = usable(values[i]);
        if (!t) continue;
        std::string url;
        if (t->starts_with("ws://")) url = "http://" + std::string(t->substr(5));
        else if (t->starts_with("wss://")) url = "https://" + std::string(t->substr(6));
        else url = std::string(*t);
        if (url.ends_with("/v1/rpc")) url += "-json";
        return url;
    }
    if (auto port = usable(values[3])) return "http://127.0.0.1:" + std::string(*port) + "/v1/rpc-json";
    return "http://127.0.0.1:59666/v1/rpc-json";
}

void check_url(const dm::Url& url) {
    FUZZ_CHECK(!url.href.empty());
    // Opaque paths of other schemes may keep spaces; nothing else may stay unescaped.
    const bool http = url.scheme == "http" || url.scheme == "https";
    for (char c : url.href) {
        const auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(b >= 0x20 && b < 0x7F);
        if (http) FUZZ_CHECK(b != 0x20);
    }
    FUZZ_CHECK(url.href.starts_with(url.scheme + ":"));
    for (char c : url.scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    if (url.has_host) FUZZ_CHECK(url.href.find(url.host) != std::string::npos);
    if (url.port) FUZZ_CHECK(url.port != dm::default_port(url.scheme));

    auto again = dm::parse_url(url.href);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href == url.href);
    FUZZ_CHECK(again->scheme == url.scheme && again->has_host == url.has_host && again->host == url.host);
    FUZZ_CHECK(again->port == url.port && again->path_and_query == url.path_and_query);
}

std::optional<dm::Url> parse_and_check(std::string_view text) {
    auto url = dm::parse_url(text);
    if (!url) {
        FUZZ_CHECK(!url.error().empty());
        return std::nullopt;
    }
    check_url(*url);
    return *url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = kavra::fuzz::as_text(data, size);
    std::optional<std::string> values[4];
    for (int i = 0; i < 4 && !input.empty(); ++i) {
        const std::size_t nl = input.find('\n');
        std::string_view field = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
        if (field.starts_with('\0')) continue;
        values[i] = std::string(field.substr(0, field.find('\0')));
    }
    const std::string_view location = input;

    for (int i = 0; i < 4; ++i) {
        if (values[i]) ::setenv(VARIABLES[i], values[i]->c_str(), 1);
        else ::unsetenv(VARIABLES[i]);
    }
    const std::string endpoint = kavra::gateway::resolve_daemon_rpc_url();
    FUZZ_CHECK(endpoint == expected_endpoint(values));

    std::optional<dm::Url> base = parse_and_check(endpoint);
    for (const auto& v : values)
        if (v) parse_and_check(*v);
    parse_and_check(location);

    // Redirects are followed only from http(s) URLs with a host.
    if (!base || !base->has_host || (base->scheme != "http" && base->scheme != "https"))
        base = dm::parse_url("http://127.0.0.1:59666/v1/rpc-json?x=1").value();
    auto next = dm::resolve_redirect_location(*base, location);
    if (next) check_url(*next);
    return 0;
}
