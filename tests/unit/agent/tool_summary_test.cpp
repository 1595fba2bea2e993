#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/agent_contract.hpp"
#include "json/read.hpp"

namespace kavra::agent {
namespace {

namespace json = kavra::json;

TEST(ToolSummary, RulesInOrder) {
    struct Case {
        std::string_view tool;
        std::string_view result;
        std::string_view summary;
    };
    // Long enough to show that a status is copied whole, without being cut.
    const std::string long_status(5000, 's');
    const std::string long_status_result = R"({"status":")" + long_status + R"("})";
    const std::string long_status_summary = "kavra_status returned status " + long_status + ".";
    // A member of the wrong type is passed over, not reported: status 3 with running false gives
    // "running=false", and an object status with running "yes" falls through to "2 field(s)". A
    // blank status is still a string, so its spaces are kept.
    const std::vector<Case> cases = {
        {"kavra_list_sources", "[]", "kavra_list_sources returned 0 item(s)."},
        {"kavra_list_sources", "[{}]", "kavra_list_sources returned 1 item(s)."},
        {"kavra_list_sources", R"([1,"a",null])", "kavra_list_sources returned 3 item(s)."},
        {"kavra_status", R"({"status":"ready","running":true})",
         "kavra_status returned status ready."},
        {"kavra_status", R"({"status":"  "})", "kavra_status returned status   ."},
        {"kavra_status", R"({"status":3,"running":false})", "kavra_status returned running=false."},
        {"kavra_status", R"({"running":true,"a":1})", "kavra_status returned running=true."},
        {"kavra_status", R"({"status":null,"a":1,"b":2,"c":3})",
         "kavra_status returned an object with 4 field(s)."},
        {"kavra_status", R"({"status":{"state":"ready"},"running":"yes"})",
         "kavra_status returned an object with 2 field(s)."},
        {"kavra_status", "{}", "kavra_status returned an object with 0 field(s)."},
        {"kavra_status", R"("ready")", "kavra_status returned a value."},
        {"kavra_status", "null", "kavra_status returned a value."},
        {"kavra_status", "false", "kavra_status returned a value."},
        {"kavra_status", "-1.5", "kavra_status returned a value."},
        {"any name", "7", "any name returned a value."},
        {"kavra_status", long_status_result, long_status_summary},
    };
    for (const Case& c : cases) {
        auto result = json::parse(c.result);
        // A row that does not parse ends the test before the result is dereferenced.
        ASSERT_TRUE(result) << c.result;
        EXPECT_EQ(summarize_tool_result(c.tool, *result), c.summary) << c.result;
    }
}

}  // namespace
}  // namespace kavra::agent
