// Messages to handlers: the one method table, with a column per protocol revision, the
// handshake, and the answer to one message.
#include "gateway/dispatch.hpp"

#include <algorithm>

#include "gateway/identity.hpp"
#include "gateway/prompts.hpp"
#include "gateway/resources.hpp"
#include "gateway/stateless_revision.hpp"
#include "gateway/tools.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

// A list wrapped in the one-member object the list methods answer with.
Value wrapped(std::string_view name, Value list) {
    json::Object wrapper;
    wrapper.insert(std::string(name), std::move(list));
    return wrapper;
}

// The methods answered without the daemon. List methods ignore their params: there is
// no paging and no cursor.
Task<HandlerResult> initialize(Value params, const Context&) { co_return initialize_result(params); }
Task<HandlerResult> ping(Value, const Context&) { co_return Value(json::Object{}); }
Task<HandlerResult> tools_list(Value, const Context& c) { co_return wrapped("tools", listed_tools(c.settings)); }
Task<HandlerResult> resources_list(Value, const Context&) { co_return wrapped("resources", list_resources()); }
Task<HandlerResult> resource_templates_list(Value, const Context&) {
    co_return wrapped("resourceTemplates", list_resource_templates());
}
Task<HandlerResult> prompts_list(Value, const Context&) { co_return wrapped("prompts", list_prompts()); }
Task<HandlerResult> prompts_get(Value params, const Context&) { co_return get_prompt(params); }

// The tool, resource, template and prompt lists are constants of the program: the
// same for every user and unchanged while it runs, so they may be shared. A cache that
// outlives the process (clients key it by server name and version) could still hold
// the lists of another build with the same version; an hour bounds that and still
// spares every repeated list call of a working session.
constexpr CacheHint CONSTANT_CATALOGUE{3'600'000, "public"};
// Resource contents are the user's library as the daemon has it now.
constexpr CacheHint LIBRARY_DATA{0, "private"};
// The discover answer describes the process that is running and decides the era of the
// next connection; a client's cache cannot yet key it by the server's identity (that
// comes in this very answer), and asking again costs one local round trip.
constexpr CacheHint DISCOVERY{0, "private"};

constexpr bool HANDSHAKE = true;
constexpr bool STATELESS = true;

// The one place where methods are routed. The 2026-07-28 revision dropped ping,
// initialize, logging/setLevel and the resource subscriptions (this gateway never
// served the last two) and added server/discover and subscriptions/listen, which it
// answers itself. completion/complete exists in both; this gateway offers no
// completions.
constexpr Method METHODS[] = {
    {"initialize", initialize, HANDSHAKE, !STATELESS, std::nullopt},
    {"ping", ping, HANDSHAKE, !STATELESS, std::nullopt},
    {"server/discover", nullptr, !HANDSHAKE, STATELESS, DISCOVERY},
    {"tools/list", tools_list, HANDSHAKE, STATELESS, CONSTANT_CATALOGUE},
    {"tools/call", handle_tools_call, HANDSHAKE, STATELESS, std::nullopt},
    {"resources/list", resources_list, HANDSHAKE, STATELESS, CONSTANT_CATALOGUE},
    {"resources/templates/list", resource_templates_list, HANDSHAKE, STATELESS, CONSTANT_CATALOGUE},
    {"resources/read", handle_resources_read, HANDSHAKE, STATELESS, LIBRARY_DATA},
    {"prompts/list", prompts_list, HANDSHAKE, STATELESS, CONSTANT_CATALOGUE},
    {"prompts/get", prompts_get, HANDSHAKE, STATELESS, std::nullopt},
    {"subscriptions/listen", nullptr, !HANDSHAKE, STATELESS, std::nullopt},
};

}  // namespace

const Method* find_method(std::string_view name) {
    const auto found = std::ranges::find(METHODS, name, &Method::name);
    return found == std::ranges::end(METHODS) ? nullptr : &*found;
}

// The requested version is echoed, except one that only the stateless era speaks: the
// handshake must not confirm a revision whose requests it does not serve.
Value initialize_result(const Value& params) {
    const Value* requested = params.find("protocolVersion");
    Value protocol_version = requested && requested->is_string() && !is_modern_protocol_version(requested->as_string())
                                 ? *requested
                                 : Value(DEFAULT_PROTOCOL_VERSION);
    return json::Object{
        {"capabilities", json::Object{{"prompts", json::Object{}},
                                      {"resources", json::Object{{"listChanged", false}, {"subscribe", false}}},
                                      {"tools", json::Object{}}}},
        {"instructions", SERVER_INSTRUCTIONS},
        {"protocolVersion", std::move(protocol_version)},
        {"serverInfo", json::Object{{"name", SERVER_NAME}, {"version", SERVER_VERSION}}},
    };
}

Task<std::optional<Value>> respond(Value message, const Context& context) {
    json::Object* request = message.if_object();
    if (request == nullptr) co_return jsonrpc_error(Value(), INVALID_REQUEST, "request must be a JSON object");
    Value* id_member = request->find("id");
    const bool is_notification = id_member == nullptr;
    Value id = is_notification ? Value() : std::move(*id_member);
    const Value* method_member = request->find("method");
    if (method_member == nullptr || !method_member->is_string()) {
        if (is_notification) co_return std::nullopt;
        co_return jsonrpc_error(std::move(id), INVALID_REQUEST, "request method is required");
    }
    // Notifications are never executed, whatever their method.
    if (is_notification) co_return std::nullopt;
    Value* params_member = request->find("params");
    Value params = params_member ? std::move(*params_member) : Value(json::Object{});
    const std::string& method = method_member->as_string();
    // Each request is classified on its own: no era is kept between messages.
    if (claims_modern_era(params)) {
        Task<Value> modern = handle_modern_request(std::move(id), method, std::move(params), context);
        co_return co_await modern;
    }
    const Method* served = find_method(method);
    if (served == nullptr || !served->handshake) co_return unsupported_method_error(std::move(id), method);
    Task<HandlerResult> handler = served->handler(std::move(params), context);
    HandlerResult outcome = co_await handler;
    co_return jsonrpc_response(std::move(id), std::move(outcome));
}

std::optional<Value> handle_message(Value message, const Context& context) {
    return run_to_end(respond(std::move(message), context));
}

}  // namespace kavra::gateway
