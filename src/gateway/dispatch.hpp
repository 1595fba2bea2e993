// Messages to handlers: the method table of both protocol revisions, and the answer
// to one message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gateway/context.hpp"
#include "gateway/jsonrpc.hpp"
#include "gateway/task.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

// How long a 2026-07-28 client may reuse a result, and whether it may serve it to other
// users.
struct CacheHint {
    std::uint64_t ttl_ms;
    std::string_view scope;
};

using Handler = Task<HandlerResult> (*)(json::Value params, const Context& context);

// One method, with a column per protocol revision: whether 2025-11-25 (handshake)
// requests may call it, and whether and with what cache hint 2026-07-28 requests may.
struct Method {
    std::string_view name;
    Handler handler;  // null: the 2026-07-28 revision answers it itself
    bool handshake;
    bool stateless;
    std::optional<CacheHint> cache;  // none: the 2026-07-28 result is not cacheable
};

// The method of that name, served by either revision; null when there is none.
const Method* find_method(std::string_view name);

// One message in, one response or nothing (notifications) out.
Task<std::optional<json::Value>> respond(json::Value message, const Context& context);
// The same run to its end at once: daemon calls are made on the spot unless the context
// has a port that completes them at once.
std::optional<json::Value> handle_message(json::Value message, const Context& context);

// The handshake's result: capabilities, instructions, the protocol version, the server.
json::Value initialize_result(const json::Value& params);

}  // namespace kavra::gateway
