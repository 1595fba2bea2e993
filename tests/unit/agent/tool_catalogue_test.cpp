/*
 * Checks the tool table from three sides: the payload listed to clients, the translation of a tool
 * call into a daemon request, and the input schema built from a tool's arguments. The table is the
 * common source, so the tests walk its descriptors and compare the other forms with them, while
 * golden text pins the exact output. One test also ties the table to the help catalogue, whose
 * topic ids must reappear as an enum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "agent/agent_contract.hpp"
#include "agent/product_help.hpp"
#include "agent_test_support.hpp"
#include "json/write.hpp"

namespace kavra::agent {
namespace {

namespace json = kavra::json;

// The whole tools/list payload, byte for byte, as clients receive it: a change to any
// description, property, enum value, required list or annotation in the tool table
// shows up here.
TEST(ToolCatalogue, PayloadMatchesGoldenFile) {
    // Built twice from scratch so that the last check can show that the output does not vary
    // between calls.
    std::string first = json::to_compact(json::Value(mcp_tools_payload()));
    std::string second = json::to_compact(json::Value(mcp_tools_payload()));
    // The compact writer adds no final line feed but the fixture ends with one, hence the one
    // appended here.
    EXPECT_EQ(first + "\n", test_support::read_fixture("tools_list.golden.json"));
    EXPECT_EQ(first, second);
}

TEST(ToolCatalogue, ToolsAreInCatalogueOrderWithTheirFlags) {
    // The tools expected to write; the other 16 of the 22 must be read-only. A new writing tool
    // has to be added here as well as to the count below.
    const std::vector<std::string_view> writers = {
        "kavra_set_active_workspace", "kavra_propose_review_queue", "kavra_propose_selects",
        "kavra_propose_sequence",     "kavra_propose_export",       "kavra_propose_previs_analysis",
    };
    std::span<const ToolDescriptor> tools = tool_descriptors();
    ASSERT_EQ(tools.size(), 22u);
    EXPECT_EQ(tools.front().name, "kavra_status");
    EXPECT_EQ(tools.back().name, "kavra_get_help_topic");
    const json::Array payload = mcp_tools_payload();
    // Payload entries are matched to descriptors by index, so the sizes must agree before the loop
    // starts.
    ASSERT_EQ(payload.size(), tools.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const ToolDescriptor& tool = tools[i];
        bool writes = std::ranges::find(writers, tool.name) != writers.end();
        // The descriptor's access and the published readOnlyHint are both held against the list
        // above, so neither can drift alone.
        EXPECT_EQ(tool.access == Access::ReadOnly, !writes) << tool.name;
        const json::Value& annotations = *payload[i].find("annotations");
        EXPECT_EQ(*payload[i].find("name"), json::Value(tool.name));
        EXPECT_EQ(*annotations.find("readOnlyHint"), json::Value(!writes)) << tool.name;
        // Holds for the writing tools too: not read-only does not mean destructive here.
        EXPECT_EQ(*annotations.find("destructiveHint"), json::Value(false)) << tool.name;
    }
}

// Every catalogued tool translates: a name the translation does not know would be
// refused as unknown.
TEST(ToolCatalogue, EveryToolIsKnownToTheTranslation) {
    for (const ToolDescriptor& tool : tool_descriptors()) {
        // Called without arguments, so a tool that requires some may be refused. That is accepted
        // as long as the error is not the one for an unknown name; where a request is built, its
        // method must match the table.
        auto request = build_daemon_request(tool.name, {});
        if (!request) {
            EXPECT_FALSE(request.error().starts_with("unknown Kavra agent tool")) << tool.name;
        } else {
            EXPECT_EQ(request->method, tool.method) << tool.name;
        }
    }
    // Names match case-sensitively, and the refusal repeats the name as it was given.
    EXPECT_EQ(find_tool("kavra_Status"), nullptr);
    EXPECT_EQ(build_daemon_request("kavra_Status", {}).error(), "unknown Kavra agent tool: kavra_Status");
}

// The help tool offers exactly the ids of the help catalogue, in its order.
TEST(ToolCatalogue, HelpTopicEnumIsTheHelpCatalogue) {
    // Taken from the help catalogue at run time, so a new topic needs no change in this test.
    // Arrays compare in order, so the same ids in another order would fail.
    json::Array expected;
    for (const ProductHelpTopicSummary& s : list_product_help_topics()) expected.emplace_back(s.id);

    const ToolDescriptor* tool = find_tool(GET_HELP_TOPIC_TOOL);
    ASSERT_NE(tool, nullptr);
    // Held in a local because topic_id is a pointer obtained from it and is used after this
    // statement.
    const json::Value schema = input_schema(*tool);
    const json::Value* topic_id = schema.find("properties")->find("topicId");
    ASSERT_NE(topic_id, nullptr);
    EXPECT_EQ(*topic_id->find("enum"), json::Value(expected));
}

// Each kind's property schema, "required" in argument order, and the members that are
// no argument left out of the schema.
TEST(ToolCatalogue, InputSchemaKeepsRequiredInArgumentOrder) {
    // Deliberately not alphabetical: the schema must give the enum as "b", "a", although it sorts
    // property names.
    constexpr std::string_view MODES[] = {"b", "a"};
    // The arguments are out of alphabetical order so that the two orders can be told apart: "zeta"
    // comes first in "required" but last in "properties". The payload argument counts as required,
    // while the integer, the number and the string array do not. The null member "options" appears
    // in neither place.
    const ToolDescriptor tool{
        "kavra_test", Access::ReadOnly, "T.", "test.method", Params::Members,
        {
            required_string("zeta", "Z."),
            integer("count", "C."),
            required_enum("mode", "M.", MODES),
            payload("P."),
            number("time", "T."),
            optional_string_array("ids", "I."),
            null_member("options"),
        }};
    EXPECT_EQ(json::to_compact(input_schema(tool)),
              R"({"additionalProperties":false,"properties":{)"
              R"("count":{"description":"C.","type":"integer"},)"
              R"("ids":{"description":"I.","items":{"type":"string"},"type":"array"},)"
              R"("mode":{"description":"M.","enum":["b","a"],"type":"string"},)"
              R"("payload":{"description":"P.","type":"object"},)"
              R"("time":{"description":"T.","type":"number"},)"
              R"("zeta":{"description":"Z.","type":"string"}},)"
              R"("required":["zeta","mode","payload"],"type":"object"})");
    // A tool without arguments still gets an empty "properties" object and an empty "required"
    // array rather than losing the members.
    EXPECT_EQ(json::to_compact(input_schema(ToolDescriptor{"kavra_none", Access::ReadOnly, "N.", "test.none"})),
              R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
}

}  // namespace
}  // namespace kavra::agent
