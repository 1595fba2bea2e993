// The JSON-RPC envelope, the method table and the MCP handshake.
#include "gateway/gateway.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

using Handler = Task<HandlerResult> (*)(Value params, const Context& context);

struct Route {
    std::string_view method;
    Handler handler;
};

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

// The one place where methods are routed.
constexpr Route METHOD_TABLE[] = {
    {"initialize", initialize},
    {"ping", ping},
    {"tools/list", tools_list},
    {"tools/call", handle_tools_call},
    {"resources/list", resources_list},
    {"resources/templates/list", resource_templates_list},
    {"resources/read", handle_resources_read},
    {"prompts/list", prompts_list},
    {"prompts/get", prompts_get},
};

}  // namespace

// Responses are built member by member: a braced list would copy the result, which
// can be a daemon result of many megabytes.
Value jsonrpc_success(Value id, Value result) {
    json::Object response;
    response.insert("id", std::move(id));
    response.insert("jsonrpc", "2.0");
    response.insert("result", std::move(result));
    return response;
}

Value jsonrpc_error(Value id, std::int64_t code, std::string message) {
    json::Object error;
    error.insert("code", code);
    error.insert("message", std::move(message));
    json::Object response;
    response.insert("error", std::move(error));
    response.insert("id", std::move(id));
    response.insert("jsonrpc", "2.0");
    return response;
}

Value jsonrpc_response(Value id, HandlerResult outcome) {
    if (!outcome) return jsonrpc_error(std::move(id), outcome.error().code, std::move(outcome.error().message));
    return jsonrpc_success(std::move(id), std::move(*outcome));
}

Value unsupported_method_error(Value id, std::string_view method) {
    return jsonrpc_error(std::move(id), METHOD_NOT_FOUND, "unsupported MCP method: " + std::string(method));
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

std::optional<Task<HandlerResult>> run_method(std::string_view method, Value params, const Context& context) {
    for (const Route& route : METHOD_TABLE) {
        if (route.method == method) return route.handler(std::move(params), context);
    }
    return std::nullopt;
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
    std::optional<Task<HandlerResult>> routed = run_method(method, std::move(params), context);
    if (!routed) co_return unsupported_method_error(std::move(id), method);
    HandlerResult outcome = co_await *routed;
    co_return jsonrpc_response(std::move(id), std::move(outcome));
}

std::optional<Value> handle_message(Value message, const Context& context) {
    return run_to_end(respond(std::move(message), context));
}

}  // namespace kavra::gateway
