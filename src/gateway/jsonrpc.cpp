// The JSON-RPC envelope's responses.
#include "gateway/jsonrpc.hpp"

namespace kavra::gateway {

using json::Value;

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

}  // namespace kavra::gateway
