// The prompts surface.
#pragma once

#include "gateway/jsonrpc.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

json::Array list_prompts();
HandlerResult get_prompt(const json::Value& params);

}  // namespace kavra::gateway
