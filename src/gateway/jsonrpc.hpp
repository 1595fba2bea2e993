// The JSON-RPC envelope: error codes, a handler's failure, and responses.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace kavra::gateway {

inline constexpr std::int64_t PARSE_ERROR = -32700;
inline constexpr std::int64_t INVALID_REQUEST = -32600;
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int64_t INVALID_PARAMS = -32602;
inline constexpr std::int64_t INTERNAL_ERROR = -32603;
// The request names a protocol version this gateway does not serve (2026-07-28).
inline constexpr std::int64_t UNSUPPORTED_PROTOCOL_VERSION = -32022;

// The failure of a method handler.
struct RpcError {
    std::int64_t code;
    std::string message;
};

// The -32602 failure: the params of the request cannot be used.
inline RpcError invalid_params(std::string message) { return RpcError{INVALID_PARAMS, std::move(message)}; }

using HandlerResult = std::expected<json::Value, RpcError>;

json::Value jsonrpc_success(json::Value id, json::Value result);
json::Value jsonrpc_error(json::Value id, std::int64_t code, std::string message);
// A handler's outcome as a response: its result, or its error's code and message.
json::Value jsonrpc_response(json::Value id, HandlerResult outcome);
// The -32601 answer to a method this gateway does not serve.
json::Value unsupported_method_error(json::Value id, std::string_view method);

}  // namespace kavra::gateway
