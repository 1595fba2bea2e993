#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/agent_contract.hpp"
#include "agent/product_help.hpp"
#include "agent_test_support.hpp"

namespace kavra::agent {
namespace {

namespace json = kavra::json;

// The whole tools/list payload, byte for byte, as clients receive it: a change to any
// description, property, enum value, required list or annotation shows up here.
TEST(ToolCatalogue, PayloadMatchesGoldenFile) {
    std::string first = json::to_compact(json::Value(mcp_tools_payload()));
    std::string second = json::to_compact(json::Value(mcp_tools_payload()));
    EXPECT_EQ(first + "\n", test_support::read_fixture("tools_list.golden.json"));
    EXPECT_EQ(first, second);
}

TEST(ToolCatalogue, ToolsAreInCatalogueOrderWithTheirFlags) {
    const std::vector<std::string_view> writers = {
        "kavra_set_active_workspace", "kavra_propose_review_queue", "kavra_propose_selects",
        "kavra_propose_sequence",     "kavra_propose_export",       "kavra_propose_previs_analysis",
    };
    std::vector<AgentToolSpec> specs = tool_specs();
    ASSERT_EQ(specs.size(), 22u);
    EXPECT_EQ(specs.front().name, "kavra_status");
    EXPECT_EQ(specs.back().name, "kavra_get_help_topic");
    for (const AgentToolSpec& spec : specs) {
        bool writes = std::ranges::find(writers, spec.name) != writers.end();
        EXPECT_EQ(spec.read_only, !writes) << spec.name;
        EXPECT_FALSE(spec.destructive) << spec.name;
    }
}

// The catalogue and the translation table are separate tables: every catalogued tool
// must translate, which a missing or misspelt row would break.
TEST(ToolCatalogue, EveryToolIsKnownToTheTranslation) {
    for (const AgentToolSpec& spec : tool_specs()) {
        auto request = build_daemon_request(spec.name, {});
        if (!request) {
            EXPECT_FALSE(request.error().starts_with("unknown Kavra agent tool")) << spec.name;
        }
    }
}

// The help tool offers exactly the ids of the help catalogue, in its order.
TEST(ToolCatalogue, HelpTopicEnumIsTheHelpCatalogue) {
    json::Array expected;
    for (const ProductHelpTopicSummary& s : list_product_help_topics()) expected.emplace_back(s.id);

    for (const AgentToolSpec& spec : tool_specs()) {
        if (spec.name != "kavra_get_help_topic") continue;
        const json::Value* topic_id = spec.input_schema.find("properties")->find("topicId");
        ASSERT_NE(topic_id, nullptr);
        EXPECT_EQ(*topic_id->find("enum"), json::Value(expected));
        return;
    }
    FAIL() << "kavra_get_help_topic is not catalogued";
}

TEST(ToolCatalogue, ObjectSchemaKeepsRequiredInPropertyOrder) {
    std::vector<SchemaProperty> properties = {
        string_property("zeta", "Z.", true),
        integer_property("count", "C."),
        enum_property("mode", "M.", true, {"b", "a"}),
        payload_property("P."),
        number_property("time", "T."),
        string_array_property("ids", "I.", false),
    };
    EXPECT_EQ(json::to_compact(object_schema(properties)),
              R"({"additionalProperties":false,"properties":{)"
              R"("count":{"description":"C.","type":"integer"},)"
              R"("ids":{"description":"I.","items":{"type":"string"},"type":"array"},)"
              R"("mode":{"description":"M.","enum":["b","a"],"type":"string"},)"
              R"("payload":{"description":"P.","type":"object"},)"
              R"("time":{"description":"T.","type":"number"},)"
              R"("zeta":{"description":"Z.","type":"string"}},)"
              R"("required":["zeta","mode","payload"],"type":"object"})");
    EXPECT_EQ(json::to_compact(object_schema({})),
              R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
}

}  // namespace
}  // namespace kavra::agent
