// The agent tool catalogue as MCP clients see it: the input schema and annotations of
// each tool, derived from the tool table.
#include <utility>

#include "agent/agent_contract.hpp"
#include "agent/product_help.hpp"

namespace kavra::agent {

namespace json = kavra::json;

namespace {

// StringEnum and HelpTopicId are plain strings at this level; property_schema adds the list of
// values that restricts them.
std::string_view schema_type(Kind kind) {
    switch (kind) {
        case Kind::String:
        case Kind::StringEnum:
        case Kind::HelpTopicId: return "string";
        case Kind::Integer: return "integer";
        case Kind::Number: return "number";
        case Kind::StringArray: return "array";
        // NotArgument is here only to complete the switch, as input_schema skips such entries
        // before asking for a type. Without a default label, a compiler can warn about a Kind
        // added later.
        case Kind::Object:
        case Kind::NotArgument: break;
    }
    return "object";
}

json::Array enum_values(const Arg& arg) {
    json::Array values;
    // The ids come from the help catalogue and not from arg.values, so the ids offered to a client
    // are the ones get_product_help_topic finds.
    if (arg.kind == Kind::HelpTopicId) {
        for (const ProductHelpTopicSummary& topic : list_product_help_topics()) values.emplace_back(topic.id);
    } else {
        values.reserve(arg.values.size());
        for (std::string_view v : arg.values) values.emplace_back(v);
    }
    return values;
}

// Integer and number properties declare no bounds or defaults: the caps are applied
// when a call is translated.
json::Object property_schema(const Arg& arg) {
    json::Object schema;
    schema.insert("type", schema_type(arg.kind));
    schema.insert("description", arg.description);
    if (arg.kind == Kind::StringArray) schema.insert("items", json::Object{{"type", "string"}});
    if (arg.kind == Kind::StringEnum || arg.kind == Kind::HelpTopicId) schema.insert("enum", enum_values(arg));
    return schema;
}

}  // namespace

json::Value input_schema(const ToolDescriptor& tool) {
    json::Object by_name;
    json::Array required;
    for (const Arg& arg : tool.args()) {
        // An entry made by null_member concerns only the daemon request, so it must not appear to
        // clients as an argument they could set.
        if (!arg.in_schema()) continue;
        by_name.insert(std::string(arg.name), property_schema(arg));
        if (arg.required) required.emplace_back(arg.name);
    }
    json::Object schema;
    schema.insert("type", "object");
    schema.insert("properties", std::move(by_name));
    // Inserted even when nothing was collected: a tool without required arguments gets an empty
    // array.
    schema.insert("required", std::move(required));
    schema.insert("additionalProperties", false);
    return schema;
}

json::Array mcp_tools_payload() {
    const std::span<const ToolDescriptor> tools = tool_descriptors();
    json::Array payload;
    payload.reserve(tools.size());
    for (const ToolDescriptor& tool : tools) {
        // One flag decides two hints: a ReadOnly tool gets true for both readOnlyHint and
        // idempotentHint, a Writes tool false for both, so clients are not told that a write can
        // be repeated without further effect.
        const bool read_only = tool.access == Access::ReadOnly;
        json::Object annotations;
        annotations.insert("readOnlyHint", read_only);
        annotations.insert("destructiveHint", false);  // no tool deletes anything
        annotations.insert("idempotentHint", read_only);
        annotations.insert("openWorldHint", false);

        json::Object entry;
        entry.insert("name", tool.name);
        entry.insert("description", tool.description);
        entry.insert("inputSchema", input_schema(tool));
        entry.insert("annotations", std::move(annotations));
        payload.emplace_back(std::move(entry));
    }
    return payload;
}

}  // namespace kavra::agent
