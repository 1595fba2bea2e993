// The agent tool contract: the input schemas of the 22 agent tools and the translation
// of one tool call into one daemon request, both derived from the tool table
// (tool_descriptor.hpp), and the one-line summary that accompanies a tool result.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "agent/tool_descriptor.hpp"
#include "json/value.hpp"

namespace kavra::agent {

// ---- Catalogue ---------------------------------------------------------------

// {"additionalProperties":false,"properties":{...},"required":[...],"type":"object"}:
// one property per argument; "required" lists the required names in argument order.
kavra::json::Value input_schema(const ToolDescriptor& tool);

// The MCP tool objects ("name", "description", "inputSchema", "annotations") in
// catalogue order, without the "tools" wrapper.
kavra::json::Array mcp_tools_payload();

// ---- Translation -------------------------------------------------------------

struct AgentDaemonRequest {
    std::string_view method;
    kavra::json::Object params;
};

// "unknown Kavra agent tool: NAME": the message for a name outside the catalogue.
std::string unknown_agent_tool_message(std::string_view name);

// Validates the arguments of one tool call and builds the daemon request that carries
// it out. The error is the message for the caller (an invalid-params error).
std::expected<AgentDaemonRequest, std::string> build_daemon_request(
    std::string_view name, const kavra::json::Object& arguments);

// ---- Summary -----------------------------------------------------------------

// The one-line text shown beside a successful tool result. Never fails.
std::string summarize_tool_result(std::string_view tool_name,
                                  const kavra::json::Value& result);

}  // namespace kavra::agent
