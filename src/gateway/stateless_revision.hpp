// The stateless protocol revision 2026-07-28, served beside the 2025-11-25 handshake
// (docs/protocol-eras.md).
#pragma once

#include <string>
#include <string_view>

#include "gateway/context.hpp"
#include "gateway/task.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

// Whether params._meta names a protocol version: the only claim to the stateless era.
bool claims_modern_era(const json::Value& params);
// A request (never a notification) that makes the claim, checked and answered.
Task<json::Value> handle_modern_request(json::Value id, const std::string& method, json::Value params,
                                        const Context& context);
// The id of the listen an answer opens (its acknowledgement), or null.
const json::Value* opened_listen(const json::Value& answer);
// The answer that ends a listen still open when the input ends: an empty result that
// names it.
json::Value closing_listen_response(const json::Value& id);
// "2026-07-28" or a later YYYY-MM-DD date: a revision only the stateless era speaks.
bool is_modern_protocol_version(std::string_view version);

}  // namespace kavra::gateway
