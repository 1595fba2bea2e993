// The stateless protocol revision 2026-07-28, served beside the 2025-11-25 handshake.
//
// A request claims this era by naming its protocol version in params._meta under
// "io.modelcontextprotocol/protocolVersion"; no other key makes the claim, and no era
// is kept between messages. A claiming request is checked in a fixed order (method,
// then envelope, then version), runs the same handler as its 2025 form, and gets the
// same result plus resultType, the server's identity in _meta and, for the list and
// read methods, cache hints. Errors stay plain JSON-RPC errors.
#include "gateway/stateless_revision.hpp"

#include <algorithm>

#include "gateway/dispatch.hpp"
#include "gateway/identity.hpp"
#include "gateway/jsonrpc.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

constexpr std::string_view PROTOCOL_VERSION_KEY = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view CLIENT_CAPABILITIES_KEY = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view CLIENT_INFO_KEY = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view SERVER_INFO_KEY = "io.modelcontextprotocol/serverInfo";
constexpr std::string_view DISCOVER_METHOD = "server/discover";
constexpr std::string_view LISTEN_METHOD = "subscriptions/listen";
constexpr std::string_view SUBSCRIPTION_ID_KEY = "io.modelcontextprotocol/subscriptionId";
constexpr std::string_view LISTEN_ACKNOWLEDGED_METHOD = "notifications/subscriptions/acknowledged";

// The handshake's answer is the one home of the capabilities, the instructions and the
// server's name and version; this era answers with the same.
const json::Object& handshake_result() {
    static const Value RESULT = initialize_result(Value());
    return RESULT.as_object();
}

json::Array supported_versions() { return json::Array{Value(MODERN_PROTOCOL_VERSION)}; }

std::string envelope_key_fault(std::string_view key, std::string_view fault) {
    return "request _meta " + std::string(key) + " " + std::string(fault);
}

// What is wrong with the envelope, if anything. The claim is present.
std::optional<std::string> envelope_fault(const json::Object& meta) {
    if (!meta.find(PROTOCOL_VERSION_KEY)->is_string()) return envelope_key_fault(PROTOCOL_VERSION_KEY, "must be a string");
    const Value* capabilities = meta.find(CLIENT_CAPABILITIES_KEY);
    if (capabilities == nullptr) return envelope_key_fault(CLIENT_CAPABILITIES_KEY, "is required");
    if (!capabilities->is_object()) return envelope_key_fault(CLIENT_CAPABILITIES_KEY, "must be an object");
    // Optional, but when given it must say who the client is.
    if (const Value* info = meta.find(CLIENT_INFO_KEY)) {
        const Value* name = info->find("name");
        const Value* version = info->find("version");
        if (name == nullptr || !name->is_string() || version == nullptr || !version->is_string())
            return envelope_key_fault(CLIENT_INFO_KEY, "must be an object with string name and version");
    }
    return std::nullopt;
}

Value unsupported_version_error(Value id, const std::string& requested) {
    Value response = jsonrpc_error(std::move(id), UNSUPPORTED_PROTOCOL_VERSION,
                                   "unsupported MCP protocol version: " + requested);
    json::Object data;
    data.insert("requested", requested);
    data.insert("supported", supported_versions());
    response.as_object().find("error")->as_object().insert("data", std::move(data));
    return response;
}

Value discover_result() {
    const json::Object& handshake = handshake_result();
    json::Object result;
    result.insert("capabilities", *handshake.find("capabilities"));
    result.insert("instructions", *handshake.find("instructions"));
    result.insert("supportedVersions", supported_versions());
    return result;
}

// The members every result of this era carries, moved in beside what the handler
// built: the result itself (a daemon result of any size) is never copied.
void add_modern_members(Value& result, const std::optional<CacheHint>& cache) {
    json::Object* members = result.if_object();
    if (members == nullptr) return;
    json::Object meta;
    meta.insert(std::string(SERVER_INFO_KEY), *handshake_result().find("serverInfo"));
    members->insert("_meta", std::move(meta));
    members->insert("resultType", "complete");
    if (cache) {
        members->insert("cacheScope", cache->scope);
        members->insert("ttlMs", cache->ttl_ms);
    }
}

// {"io.modelcontextprotocol/subscriptionId": id}
json::Object subscription_meta(const Value& id) {
    json::Object meta;
    meta.insert(std::string(SUBSCRIPTION_ID_KEY), id);
    return meta;
}

// A listen has no response while it is open: it is acknowledged with a notification
// that names it, and the session keeps it until it is cancelled or the input ends. The
// filter is cut down to what the gateway announces: nothing.
Value open_listen(Value id, const Value& params) {
    const Value* filter = params.find("notifications");
    if (filter == nullptr || !filter->is_object())
        return jsonrpc_error(std::move(id), INVALID_PARAMS, "subscriptions/listen params.notifications must be an object");
    json::Object ack;
    ack.insert("_meta", subscription_meta(id));
    ack.insert("notifications", json::Object{});
    json::Object notification;
    notification.insert("jsonrpc", "2.0");
    notification.insert("method", LISTEN_ACKNOWLEDGED_METHOD);
    notification.insert("params", std::move(ack));
    return notification;
}

}  // namespace

const Value* opened_listen(const Value& answer) {
    const Value* method = answer.find("method");
    if (method == nullptr || !method->is_string() || method->as_string() != LISTEN_ACKNOWLEDGED_METHOD) return nullptr;
    const Value* params = answer.find("params");
    const Value* meta = params != nullptr ? params->find("_meta") : nullptr;
    return meta != nullptr ? meta->find(SUBSCRIPTION_ID_KEY) : nullptr;
}

Value closing_listen_response(const Value& id) {
    json::Object result;
    result.insert("_meta", subscription_meta(id));
    result.insert("resultType", "complete");
    return jsonrpc_success(id, std::move(result));
}

bool claims_modern_era(const Value& params) {
    const Value* meta = params.find("_meta");
    return meta != nullptr && meta->find(PROTOCOL_VERSION_KEY) != nullptr;
}

bool is_modern_protocol_version(std::string_view version) {
    // Revisions are YYYY-MM-DD dates, so a later revision sorts later as text.
    constexpr std::size_t DIGITS[] = {0, 1, 2, 3, 5, 6, 8, 9};
    if (version.size() != 10 || version[4] != '-' || version[7] != '-') return false;
    if (!std::ranges::all_of(DIGITS, [&](std::size_t i) { return text::is_ascii_digit(version[i]); }))
        return false;
    return version >= MODERN_PROTOCOL_VERSION;
}

Task<Value> handle_modern_request(Value id, const std::string& method, Value params, const Context& context) {
    const Method* served = find_method(method);
    if (served == nullptr || !served->stateless) co_return unsupported_method_error(std::move(id), method);
    const json::Object& meta = params.find("_meta")->as_object();
    if (auto fault = envelope_fault(meta)) co_return jsonrpc_error(std::move(id), INVALID_PARAMS, std::move(*fault));
    const std::string& version = meta.find(PROTOCOL_VERSION_KEY)->as_string();
    if (version != MODERN_PROTOCOL_VERSION) co_return unsupported_version_error(std::move(id), version);

    if (served->name == LISTEN_METHOD) co_return open_listen(std::move(id), params);
    // An unknown resource names its URI.
    std::optional<std::string> read_uri;
    if (const Value* uri = method == "resources/read" ? params.find("uri") : nullptr; uri != nullptr && uri->is_string())
        read_uri = uri->as_string();

    HandlerResult outcome;
    if (served->name == DISCOVER_METHOD) {
        outcome = discover_result();
    } else {
        Task<HandlerResult> handler = served->handler(std::move(params), context);
        outcome = co_await handler;
    }
    if (outcome) add_modern_members(*outcome, served->cache);
    const bool names_uri = !outcome && outcome.error().code == INVALID_PARAMS && read_uri;
    Value response = jsonrpc_response(std::move(id), std::move(outcome));
    if (names_uri) {
        json::Object data;
        data.insert("uri", std::move(*read_uri));
        response.as_object().find("error")->as_object().insert("data", std::move(data));
    }
    co_return response;
}

}  // namespace kavra::gateway
