// The tools surface: tools/call validated, translated, answered from the help
// catalogue or sent to the daemon, and wrapped into an MCP tool result.
#include "agent/agent_contract.hpp"
#include "agent/product_help.hpp"
#include "gateway/tools.hpp"
#include "gateway/daemon_port.hpp"
#include "json/write.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

HandlerResult tool_result_for(std::string_view name, Value result) {
    std::string text = kavra::agent::summarize_tool_result(name, result);
    return build_tool_result(false, std::move(text), std::move(result));
}

// A second text item after the summary: the compact JSON of the data, for clients that
// show the model only the text content. The text is escaped as it is written, so a
// large result is not held twice more.
void add_json_text(Value& tool_result) {
    json::Object& result = tool_result.as_object();
    std::string text;
    json::write_compact_as_string(*result.find("structuredContent")->find("data"), text);
    json::Object item;
    item.insert("text", json::RawJson(std::move(text)));
    item.insert("type", "text");
    result.find("content")->as_array().push_back(std::move(item));
}

}  // namespace

json::RawJson listed_tools(const Settings& settings) {
    // The catalogue is constant: each tool object is written once, and every list is
    // made of those texts.
    static const std::vector<std::pair<std::string, std::string>> WRITTEN = [] {
        std::vector<std::pair<std::string, std::string>> written;
        for (const Value& tool : kavra::agent::mcp_tools_payload())
            written.emplace_back(tool.find("name")->as_string(), json::to_compact(tool));
        return written;
    }();
    std::string list = "[";
    for (const auto& [name, text] : WRITTEN) {
        if (is_tool_hidden(settings, name)) continue;
        if (list.size() > 1) list.push_back(',');
        list += text;
    }
    list.push_back(']');
    return json::RawJson(std::move(list));
}

// Built member by member, so that the data value is moved, never copied.
Value build_tool_result(bool is_error, std::string text, Value data) {
    json::Object item;
    item.insert("text", std::move(text));
    item.insert("type", "text");
    json::Array content;
    content.push_back(std::move(item));
    json::Object structured;
    structured.insert("data", std::move(data));
    json::Object result;
    result.insert("content", std::move(content));
    result.insert("isError", is_error);
    result.insert("structuredContent", std::move(structured));
    return result;
}

std::optional<HandlerResult> answer_help_tool(std::string_view name, const json::Object& params) {
    if (name == kavra::agent::LIST_HELP_TOPICS_TOOL) {
        json::Array topics;
        for (const auto& summary : kavra::agent::list_product_help_topics())
            topics.push_back(kavra::agent::help_topic_summary_json(summary));
        return tool_result_for(name, Value(std::move(topics)));
    }
    if (name == kavra::agent::GET_HELP_TOPIC_TOOL) {
        const Value* requested = params.find("topicId");
        std::string_view topic_id = requested && requested->is_string() ? std::string_view(requested->as_string()) : "";
        auto topic = kavra::agent::get_product_help_topic(topic_id);
        if (!topic) return std::unexpected(invalid_params("Unknown Kavra help topic: " + std::string(topic_id)));
        return tool_result_for(name, kavra::agent::help_topic_json(*topic));
    }
    return std::nullopt;
}

namespace {

// The call as the catalogue answers it, before the text content setting.
Task<HandlerResult> call_tool(Value params, const Context& context) {
    json::Object* call = params.if_object();
    if (call == nullptr) co_return std::unexpected(invalid_params("tools/call params must be an object"));
    const Value* name_member = call->find("name");
    if (name_member == nullptr || !name_member->is_string())
        co_return std::unexpected(invalid_params("tools/call params.name is required"));
    const std::string& name = name_member->as_string();
    json::Object arguments;
    if (Value* given = call->find("arguments")) {
        if (!given->is_object()) co_return std::unexpected(invalid_params("tools/call arguments must be an object"));
        arguments = std::move(given->as_object());
    }

    // A hidden tool is refused as if it did not exist, before its arguments are read.
    if (is_tool_hidden(context.settings, name))
        co_return std::unexpected(invalid_params(kavra::agent::unknown_agent_tool_message(name)));
    auto request = kavra::agent::build_daemon_request(name, arguments);
    if (!request) co_return std::unexpected(invalid_params(std::move(request.error())));
    if (auto answer = answer_help_tool(name, request->params)) co_return std::move(*answer);

    Task<DaemonOutcome> daemon_call = call_daemon(context, request->method, Value(std::move(request->params)));
    DaemonOutcome outcome = co_await daemon_call;
    if (outcome) co_return tool_result_for(name, std::move(*outcome));
    std::string text = "Kavra daemon command failed for " + name + ": " + outcome.error();
    co_return build_tool_result(true, std::move(text), json::Object{{"error", std::move(outcome.error())}});
}

}  // namespace

Task<HandlerResult> handle_tools_call(Value params, const Context& context) {
    Task<HandlerResult> call = call_tool(std::move(params), context);
    HandlerResult answer = co_await call;
    if (answer && context.settings.text_content == TextContent::json && !answer->find("isError")->as_bool())
        add_json_text(*answer);
    co_return answer;
}

}  // namespace kavra::gateway
