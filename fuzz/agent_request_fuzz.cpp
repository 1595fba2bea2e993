// build_daemon_request on arbitrary argument objects. The first input byte
// picks the tool (one of the 22, or a name outside the catalogue); the rest is read as
// JSON and used when it is an object. A translation either fails with one of the
// documented messages, or yields a dotted method and params that encode into a request
// the reader takes back; the proposal tools forward the arguments unchanged. The same
// call through tools/call (no daemon) gives the same refusal, or a tool result.
#include <algorithm>

#include "agent/agent_contract.hpp"
#include "daemon/client.hpp"
#include "fuzz_check.hpp"
#include "gateway/tools.hpp"
#include "gateway/jsonrpc.hpp"
#include "gateway/task.hpp"
#include "json/read.hpp"

namespace json = kavra::json;
namespace agent = kavra::agent;
namespace gw = kavra::gateway;

namespace {

constexpr std::string_view MESSAGE_ENDINGS[] = {
    " is required",         " must be a string",   " must be a number",     " must be a finite number",
    " must be an integer",  " must be a positive integer", " must be an array", " entries must be strings",
};

bool is_documented_message(std::string_view tool, std::string_view m) {
    if (m == "payload must be an object" || m == "targetIds is required" ||
        m == "endTime must be greater than startTime")
        return true;
    if (m.starts_with("scope must be all, spoken, visual, or people (got '") && m.ends_with("')")) return true;
    if (m == "unknown Kavra agent tool: " + std::string(tool)) return true;
    return std::ranges::any_of(MESSAGE_ENDINGS, [&](std::string_view e) { return m.size() > e.size() && m.ends_with(e); });
}

const std::vector<std::string>& tool_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& tool : agent::tool_descriptors()) n.emplace_back(tool.name);
        n.emplace_back("kavra_Status");
        return n;
    }();
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string& tool = tool_names()[data[0] % tool_names().size()];
    auto parsed = json::parse(kavra::fuzz::as_text(data + 1, size - 1));
    if (!parsed || !parsed->is_object()) return 0;
    const json::Object& arguments = parsed->as_object();

    auto request = agent::build_daemon_request(tool, arguments);
    auto through_mcp = gw::run_to_end(gw::handle_tools_call(json::Object{{"arguments", arguments}, {"name", tool}}, gw::Context{kavra::fuzz::NO_DAEMON}));
    if (!request) {
        FUZZ_CHECK(is_documented_message(tool, request.error()));
        FUZZ_CHECK(!through_mcp && through_mcp.error().code == gw::INVALID_PARAMS &&
                   through_mcp.error().message == request.error());
        return 0;
    }
    FUZZ_CHECK(request->method.find('.') != std::string_view::npos);
    if (request->method.starts_with("agent.propose_")) FUZZ_CHECK(request->params == arguments);

    const std::string encoded =
        kavra::daemon::encode_daemon_request(kavra::daemon::make_daemon_request(request->method, request->params));
    auto back = json::parse(encoded);
    FUZZ_CHECK(back && back->is_object() && back->as_object().size() == 4);
    FUZZ_CHECK(*back->find("method") == json::Value(request->method));
    FUZZ_CHECK(*back->find("params") == json::Value(request->params));

    // A tool result, or the help catalogue's refusal of an unknown topic.
    if (through_mcp) {
        const json::Value* is_error = through_mcp->find("isError");
        FUZZ_CHECK(is_error && is_error->is_bool());
    } else {
        FUZZ_CHECK(tool == "kavra_get_help_topic" && through_mcp.error().message.starts_with("Unknown Kavra help topic: "));
    }
    (void)agent::summarize_tool_result(tool, *parsed);
    return 0;
}
