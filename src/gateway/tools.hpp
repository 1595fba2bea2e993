// The tools surface: the tool list, tools/call, the help tools and tool results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/context.hpp"
#include "gateway/jsonrpc.hpp"
#include "gateway/task.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

// The catalogue's MCP tool objects without the hidden tools, as one JSON array.
json::RawJson listed_tools(const Settings& settings);
Task<HandlerResult> handle_tools_call(json::Value params, const Context& context);
// The two help tools are answered from the help catalogue; any other name gives nothing.
std::optional<HandlerResult> answer_help_tool(std::string_view name, const json::Object& params);
json::Value build_tool_result(bool is_error, std::string text, json::Value data);

}  // namespace kavra::gateway
