// The agent tool contract: the catalogue of the 22 agent tools with their input
// schemas, the translation of one tool call into one daemon request, and the one-line
// summary that accompanies a tool result.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace kavra::agent {

// ---- Catalogue ---------------------------------------------------------------

// One argument of a tool's input schema.
struct SchemaProperty {
    std::string_view name;
    kavra::json::Object schema;
    bool required = false;
};

struct AgentToolSpec {
    std::string_view name;
    std::string_view description;
    kavra::json::Value input_schema;
    bool read_only = true;
    bool destructive = false;
};

// The six property kinds. Integer and number properties are never required, and no
// kind declares bounds or defaults: the caps are applied when a call is translated.
SchemaProperty string_property(std::string_view name, std::string_view description,
                               bool required);
SchemaProperty integer_property(std::string_view name, std::string_view description);
SchemaProperty number_property(std::string_view name, std::string_view description);
SchemaProperty string_array_property(std::string_view name, std::string_view description,
                                     bool required);
SchemaProperty enum_property(std::string_view name, std::string_view description,
                             bool required, std::initializer_list<std::string_view> values);
// Always named "payload" and always required.
SchemaProperty payload_property(std::string_view description);

// {"additionalProperties":false,"properties":{...},"required":[...],"type":"object"};
// "required" lists the required names in property order.
kavra::json::Value object_schema(std::span<const SchemaProperty> properties);

// The 22 tools in catalogue order, built afresh on every call.
std::vector<AgentToolSpec> tool_specs();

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

// Argument readers. A missing key and JSON null are both absent; texts are trimmed of
// Unicode white space and blank text is absent. Results view into the arguments.
template <class T>
using ArgResult = std::expected<T, std::string>;

ArgResult<std::optional<std::string_view>> optional_string_arg(
    const kavra::json::Object& arguments, std::string_view name);
ArgResult<std::string_view> required_string_arg(const kavra::json::Object& arguments,
                                                std::string_view name);
ArgResult<std::optional<double>> optional_number_arg(const kavra::json::Object& arguments,
                                                     std::string_view name);
// Blank entries are left out; the list may end up empty.
ArgResult<std::optional<std::vector<std::string_view>>> optional_string_list_arg(
    const kavra::json::Object& arguments, std::string_view name);
// "payload" must hold an object; its content is not looked at.
ArgResult<void> payload_object_arg(const kavra::json::Object& arguments);
// Any JSON integer from -2^63 to 2^63-1.
ArgResult<std::optional<std::int64_t>> optional_signed_integer_arg(
    const kavra::json::Object& arguments, std::string_view name);
// A JSON integer from 0 to 2^32-1.
ArgResult<std::optional<std::uint32_t>> optional_small_count_arg(
    const kavra::json::Object& arguments, std::string_view name);

// ---- Summary -----------------------------------------------------------------

// The one-line text shown beside a successful tool result. Never fails.
std::string summarize_tool_result(std::string_view tool_name,
                                              const kavra::json::Value& result);

}  // namespace kavra::agent
