#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "agent/agent_contract.hpp"
#include "agent_test_support.hpp"
#include "json/write.hpp"

namespace kavra::agent {
namespace {

namespace json = kavra::json;
using test_support::object_from;

// What a call should produce: the daemon method and the exact compact params, or
// (with no method) the exact message.
struct Expect {
    // Empty marks a row that must fail; check() branches on this alone.
    std::string_view method;
    std::string text;
};
// The method is held as a view, so pass a literal or other text that outlives the row; the params
// are owned.
Expect sends(std::string_view method, std::string params) { return {method, std::move(params)}; }
// The empty braces leave the method blank, which check() reads as an expected error.
Expect fails(std::string message) { return {{}, std::move(message)}; }

// Tool and arguments are views too. The tables pass literals, which live for the whole program; a
// temporary string would dangle before check() read it.
struct Case {
    std::string_view tool;
    std::string_view arguments;
    Expect expect;
};

// The search options object always carries these nineteen keys; only four of them
// come from the arguments.
std::string search_options(std::string_view limit, std::string_view query,
                           std::string_view sources = "null", std::string_view video = "null") {
    // The parameters are pasted in as raw JSON, so a string has to bring its own quotes:
    // R"("dogs")" gives "query":"dogs", while the default null becomes the JSON null. The keys are
    // written in sorted order, as the compact form prints them, so a new key must go in its
    // alphabetical place.
    std::string s = R"({"options":{"debugTrace":null,"embedding":null,"faceGate":null,)"
                    R"("latencyBudgetMs":null,"limit":)";
    s += limit;
    s += R"(,"performanceProfile":null,"personId":null,"progressId":null,"qualityFloor":null,)"
         R"("query":)";
    s += query;
    s += R"(,"rankingWeights":null,"referenceAudioSource":null,"referenceImageSource":null,)"
         R"("rules":null,"searchSessionId":null,"searchSources":)";
    s += sources;
    s += R"(,"seedFaceId":null,"skipRouting":null,"videoId":)";
    s += video;
    // Closes both the options object and the params object around it.
    s += "}}";
    return s;
}

// Runs the rows in order. A row with the wrong kind of outcome trips an ASSERT, which returns from
// this function and skips the rows after it; a wrong method, params or message is only recorded
// and the loop goes on.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The rows share the same assertion lines, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
        auto request = build_daemon_request(c.tool, object_from(c.arguments));
        if (c.expect.method.empty()) {
            // Must come before error() is read, which is only meaningful when the call was
            // refused. The streamed text is evaluated only if the assertion fails, that is when
            // there is a request whose params can be printed.
            ASSERT_FALSE(request) << "sent " << json::to_compact(json::Value(request->params));
            EXPECT_EQ(request.error(), c.expect.text);
        } else {
            // Guards the two dereferences below; on failure it prints the unexpected refusal.
            ASSERT_TRUE(request) << request.error();
            EXPECT_EQ(request->method, c.expect.method);
            EXPECT_EQ(json::to_compact(json::Value(request->params)), c.expect.text);
        }
    }
}

// Arguments given to these tools are neither refused nor passed on: verbose and x for kavra_status
// and id for kavra_list_sources vanish, and the params are an empty object.
TEST(ToolTranslation, ToolsWithoutArguments) {
    check({
        {"kavra_status", "{}", sends("system.get_status", "{}")},
        {"kavra_status", R"({"verbose":true,"x":[1]})", sends("system.get_status", "{}")},
        {"kavra_list_workspaces", "{}", sends("app.list_workspaces", "{}")},
        {"kavra_get_active_workspace", "{}", sends("app.get_active_workspace", "{}")},
        {"kavra_get_library_context", "{}", sends("agent.get_library_context", "{}")},
        {"kavra_get_library_health", "{}", sends("library.get_library_health_summary", "{}")},
        {"kavra_list_sources", R"({"id":"s"})", sends("db.get_sources", "{}")},
        {"kavra_list_background_tasks", "{}",
         sends("background_tasks.list_background_tasks", "{}")},
        {"kavra_list_help_topics", "{}", sends("product_help.list_topics", "{}")},
    });
}

// Unlike argument text, tool names are not trimmed, so a leading or trailing space makes a name
// unknown. The message repeats the name untouched, which is why the second row expects two spaces
// after the colon and the empty name leaves the message ending in one. A name that is only the
// start of real ones, such as kavra_search, is not completed.
TEST(ToolTranslation, UnknownNamesAreMatchedExactly) {
    check({
        {"kavra_Status", "{}", fails("unknown Kavra agent tool: kavra_Status")},
        {" kavra_status", "{}", fails("unknown Kavra agent tool:  kavra_status")},
        {"kavra_status ", "{}", fails("unknown Kavra agent tool: kavra_status ")},
        {"", "{}", fails("unknown Kavra agent tool: ")},
        {"kavra_search", "{}", fails("unknown Kavra agent tool: kavra_search")},
    });
}

// Required text: trimmed of Unicode white space; blank, null or missing is absent.
TEST(ToolTranslation, RequiredText) {
    // The argument workspaceId is sent as id, and options is sent as null even when the caller
    // supplies one. Null counts as missing and gives "is required", while another type, such as 5
    // or a list, gives "must be a string". Trimming touches only the ends, so "a b" keeps its
    // inner space. The zero width space U+200B is not white space in Unicode and therefore stays
    // in the id. Its expected literal is split in two because a hex escape takes in as many hex
    // digits as follow, and a, b and c are hex digits.
    check({
        {"kavra_set_active_workspace", R"({"workspaceId":" ws-1 "})",
         sends("app.set_active_workspace", R"({"id":"ws-1","options":null})")},
        {"kavra_set_active_workspace", R"({"workspaceId":"ws","options":{"a":1}})",
         sends("app.set_active_workspace", R"({"id":"ws","options":null})")},
        {"kavra_set_active_workspace", "{}", fails("workspaceId is required")},
        {"kavra_set_active_workspace", R"({"workspaceId":null})", fails("workspaceId is required")},
        {"kavra_set_active_workspace", R"({"workspaceId":" \t\n "})",
         fails("workspaceId is required")},
        {"kavra_set_active_workspace", R"({"workspaceId":"\u3000\u00a0\u2028"})",
         fails("workspaceId is required")},
        {"kavra_set_active_workspace", R"({"workspaceId":5})", fails("workspaceId must be a string")},
        {"kavra_set_active_workspace", R"({"workspaceId":true})",
         fails("workspaceId must be a string")},
        {"kavra_set_active_workspace", R"({"workspaceId":["ws"]})",
         fails("workspaceId must be a string")},
        {"kavra_set_active_workspace", R"({"workspaceId":{}})",
         fails("workspaceId must be a string")},
        {"kavra_get_video", R"({"videoId":" abc "})", sends("db.get_video", R"({"videoId":"abc"})")},
        {"kavra_get_video", R"({"videoId":"\u2003a b\u00a0"})",
         sends("db.get_video", R"({"videoId":"a b"})")},
        {"kavra_get_video", R"({"videoId":"\u200babc"})",
         sends("db.get_video", "{\"videoId\":\"\xE2\x80\x8B" "abc\"}")},
        {"kavra_get_video", R"({"id":"abc"})", fails("videoId is required")},
    });
}

// A missing or null limit gives 10. A limit that is no number fails with "must be an integer",
// while a number that cannot be read as an unsigned 32-bit value fails with "must be a positive
// integer". Clamping comes after that reading, so 4294967295 becomes 50 but 4294967296 is refused,
// and 0 becomes 1 but -5 is refused. A number written with a fraction is refused even if it is
// whole, as 2.0 shows.
TEST(ToolTranslation, SearchVideos) {
    check({
        {"kavra_search_videos", R"({"query":"dogs"})",
         sends("search.search_videos", search_options("10", R"("dogs")"))},
        {"kavra_search_videos", R"({"query":" dogs ","limit":null,"videoId":null})",
         sends("search.search_videos", search_options("10", R"("dogs")"))},
        // The count is clamped to 1..50; only whole numbers in 0..2^32-1 are read.
        {"kavra_search_videos", R"({"query":"q","limit":0})",
         sends("search.search_videos", search_options("1", R"("q")"))},
        {"kavra_search_videos", R"({"query":"q","limit":1})",
         sends("search.search_videos", search_options("1", R"("q")"))},
        {"kavra_search_videos", R"({"query":"q","limit":50})",
         sends("search.search_videos", search_options("50", R"("q")"))},
        {"kavra_search_videos", R"({"query":"q","limit":51})",
         sends("search.search_videos", search_options("50", R"("q")"))},
        {"kavra_search_videos", R"({"query":"q","limit":4294967295})",
         sends("search.search_videos", search_options("50", R"("q")"))},
        {"kavra_search_videos", R"({"query":"q","limit":-5})",
         fails("limit must be a positive integer")},
        {"kavra_search_videos", R"({"query":"q","limit":2.5})",
         fails("limit must be a positive integer")},
        {"kavra_search_videos", R"({"query":"q","limit":2.0})",
         fails("limit must be a positive integer")},
        {"kavra_search_videos", R"({"query":"q","limit":4294967296})",
         fails("limit must be a positive integer")},
        {"kavra_search_videos", R"({"query":"q","limit":5000000000})",
         fails("limit must be a positive integer")},
        {"kavra_search_videos", R"({"query":"q","limit":"10"})", fails("limit must be an integer")},
        {"kavra_search_videos", R"({"query":"q","limit":false})", fails("limit must be an integer")},
        // videoId and searchSources.
        {"kavra_search_videos", R"({"query":"q","videoId":" v1 "})",
         sends("search.search_videos", search_options("10", R"("q")", "null", R"("v1")"))},
        {"kavra_search_videos", R"({"query":"q","videoId":""})",
         sends("search.search_videos", search_options("10", R"("q")"))},
        {"kavra_search_videos", R"({"query":"q","videoId":7})", fails("videoId must be a string")},
        {"kavra_search_videos", R"({"query":"q","searchSources":[]})",
         sends("search.search_videos", search_options("10", R"("q")", "[]"))},
        {"kavra_search_videos", R"({"query":"q","searchSources":[" vision ","","  ","audio"]})",
         sends("search.search_videos", search_options("10", R"("q")", R"(["vision","audio"])"))},
        {"kavra_search_videos", R"({"query":"q","searchSources":["\u00a0"]})",
         sends("search.search_videos", search_options("10", R"("q")", "[]"))},
        {"kavra_search_videos", R"({"query":"q","searchSources":"vision"})",
         fails("searchSources must be an array")},
        {"kavra_search_videos", R"({"query":"q","searchSources":{"a":"b"}})",
         fails("searchSources must be an array")},
        {"kavra_search_videos", R"({"query":"q","searchSources":["a",1]})",
         fails("searchSources entries must be strings")},
        {"kavra_search_videos", R"({"query":"q","searchSources":[null]})",
         fails("searchSources entries must be strings")},
        // Caller keys never reach the options object.
        {"kavra_search_videos", R"({"query":"q","embedding":[1],"rules":"x","limit":3})",
         sends("search.search_videos", search_options("3", R"("q")"))},
        // Order: query, limit, videoId, searchSources.
        {"kavra_search_videos", R"({"query":"   ","limit":"x"})", fails("query is required")},
        {"kavra_search_videos", R"({"limit":-1,"videoId":1})", fails("query is required")},
        {"kavra_search_videos", R"({"query":"q","limit":-1,"videoId":1})",
         fails("limit must be a positive integer")},
        {"kavra_search_videos", R"({"query":"q","videoId":1,"searchSources":1})",
         fails("videoId must be a string")},
    });
}

// The limit is read here as a signed 64-bit integer and then clamped to 1..50, unlike in
// kavra_search_videos. So -5 is raised to 1 where the other tool refuses it, and
// 9223372036854775807 is lowered to 50. One more than that no longer fits and is refused, as is
// 2.5. There is a single message for these failures and for a limit of the wrong type.
TEST(ToolTranslation, SearchMoments) {
    const char* method = "agent.search_moments";
    // A missing or blank scope becomes "all". Matching is case-sensitive, so "Spoken" fails, and
    // the message quotes the trimmed value: " faces\t" is reported as 'faces'. A scope that is not
    // a string gets the type message instead. Scope is checked ahead of limit, so a row with both
    // wrong reports the scope.
    check({
        {"kavra_search_moments", R"({"query":" cats "})",
         sends(method, R"({"limit":10,"query":"cats","scope":"all","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","limit":-5})",
         sends(method, R"({"limit":1,"query":"q","scope":"all","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","limit":0})",
         sends(method, R"({"limit":1,"query":"q","scope":"all","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","limit":80})",
         sends(method, R"({"limit":50,"query":"q","scope":"all","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","limit":9223372036854775807})",
         sends(method, R"({"limit":50,"query":"q","scope":"all","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","limit":-9223372036854775808})",
         sends(method, R"({"limit":1,"query":"q","scope":"all","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","limit":9223372036854775808})",
         fails("limit must be an integer")},
        {"kavra_search_moments", R"({"query":"q","limit":2.5})", fails("limit must be an integer")},
        {"kavra_search_moments", R"({"query":"q","limit":"5"})", fails("limit must be an integer")},
        // scope is the one choice that is validated, exactly, after trimming.
        {"kavra_search_moments", R"({"query":"q","scope":" visual ","videoId":" v "})",
         sends(method, R"({"limit":10,"query":"q","scope":"visual","videoId":"v"})")},
        {"kavra_search_moments", R"({"query":"q","scope":"spoken"})",
         sends(method, R"({"limit":10,"query":"q","scope":"spoken","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","scope":"people"})",
         sends(method, R"({"limit":10,"query":"q","scope":"people","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","scope":"  "})",
         sends(method, R"({"limit":10,"query":"q","scope":"all","videoId":null})")},
        {"kavra_search_moments", R"({"query":"q","scope":"Spoken"})",
         fails("scope must be all, spoken, visual, or people (got 'Spoken')")},
        {"kavra_search_moments", R"({"query":"q","scope":" faces\t"})",
         fails("scope must be all, spoken, visual, or people (got 'faces')")},
        {"kavra_search_moments", R"({"query":"q","scope":["all"]})", fails("scope must be a string")},
        // Order: query, scope, limit, videoId.
        {"kavra_search_moments", R"({"scope":"bad"})", fails("query is required")},
        {"kavra_search_moments", R"({"query":"q","scope":"bad","limit":"x"})",
         fails("scope must be all, spoken, visual, or people (got 'bad')")},
        {"kavra_search_moments", R"({"query":"q","limit":"x","videoId":1})",
         fails("limit must be an integer")},
        {"kavra_search_moments", R"({"query":"q","videoId":1})", fails("videoId must be a string")},
    });
}

// The three tools differ in their defaults and ceilings. kavra_inspect_video takes momentsLimit 10
// by default and at most 50; kavra_get_video_moments takes limit 50 by default and at most 200, so
// 201 becomes 200. Both raise smaller values to 1. The offset is only checked to be an integer and
// is not clamped: -3 is sent as -3, and the largest 64-bit value goes through unchanged. Left out,
// it is sent as null.
TEST(ToolTranslation, VideoReads) {
    // A transcript layer is trimmed and falls back to "search" when blank or missing, but its
    // value is not checked here: "fancy" and "whatever" are forwarded. Only a wrong type is
    // refused. The optional bucket and query are trimmed as well and sent as null when left out. A
    // missing videoId is reported before a bad transcriptLayer.
    check({
        {"kavra_inspect_video", R"({"videoId":"v"})",
         sends("agent.inspect_video",
               R"({"momentsLimit":10,"transcriptLayer":"search","videoId":"v"})")},
        {"kavra_inspect_video", R"({"videoId":"v","transcriptLayer":"fancy","momentsLimit":100})",
         sends("agent.inspect_video",
               R"({"momentsLimit":50,"transcriptLayer":"fancy","videoId":"v"})")},
        {"kavra_inspect_video", R"({"videoId":"v","transcriptLayer":" raw ","momentsLimit":-1})",
         sends("agent.inspect_video", R"({"momentsLimit":1,"transcriptLayer":"raw","videoId":"v"})")},
        {"kavra_inspect_video", R"({"videoId":"v","transcriptLayer":" "})",
         sends("agent.inspect_video",
               R"({"momentsLimit":10,"transcriptLayer":"search","videoId":"v"})")},
        {"kavra_inspect_video", R"({"videoId":"v","transcriptLayer":1})",
         fails("transcriptLayer must be a string")},
        {"kavra_inspect_video", R"({"videoId":"v","momentsLimit":1.5})",
         fails("momentsLimit must be an integer")},
        {"kavra_inspect_video", R"({"transcriptLayer":1})", fails("videoId is required")},

        {"kavra_get_video_transcript", R"({"videoId":"v"})",
         sends("db.get_video_transcript", R"({"layer":"search","videoId":"v"})")},
        {"kavra_get_video_transcript", R"({"videoId":"v","layer":" clean "})",
         sends("db.get_video_transcript", R"({"layer":"clean","videoId":"v"})")},
        {"kavra_get_video_transcript", R"({"videoId":"v","layer":"whatever"})",
         sends("db.get_video_transcript", R"({"layer":"whatever","videoId":"v"})")},
        {"kavra_get_video_transcript", R"({"videoId":"v","layer":{}})",
         fails("layer must be a string")},

        {"kavra_get_video_moments", R"({"videoId":"v"})",
         sends("db.get_video_moments",
               R"({"bucket":null,"limit":50,"offset":null,"query":null,"videoId":"v"})")},
        {"kavra_get_video_moments", R"({"videoId":"v","limit":0,"offset":-3})",
         sends("db.get_video_moments",
               R"({"bucket":null,"limit":1,"offset":-3,"query":null,"videoId":"v"})")},
        {"kavra_get_video_moments",
         R"({"videoId":"v","limit":201,"offset":0,"bucket":" b ","query":" q "})",
         sends("db.get_video_moments",
               R"({"bucket":"b","limit":200,"offset":0,"query":"q","videoId":"v"})")},
        {"kavra_get_video_moments", R"({"videoId":"v","limit":200,"offset":9223372036854775807})",
         sends("db.get_video_moments", R"({"bucket":null,"limit":200,)"
                                       R"("offset":9223372036854775807,"query":null,"videoId":"v"})")},
        {"kavra_get_video_moments", R"({"videoId":"v","offset":1.5})",
         fails("offset must be an integer")},
        {"kavra_get_video_moments", R"({"videoId":"v","offset":"3"})",
         fails("offset must be an integer")},
        {"kavra_get_video_moments", R"({"videoId":"v","query":1})", fails("query must be a string")},
        // Order: videoId, limit, offset, bucket, query.
        {"kavra_get_video_moments", R"({"limit":"x"})", fails("videoId is required")},
        {"kavra_get_video_moments", R"({"videoId":"v","limit":"x","offset":"x"})",
         fails("limit must be an integer")},
        {"kavra_get_video_moments", R"({"videoId":"v","offset":"x","bucket":1})",
         fails("offset must be an integer")},
        {"kavra_get_video_moments", R"({"videoId":"v","bucket":1,"query":1})",
         fails("bucket must be a string")},
    });
}

// Times travel as doubles (12 is sent as 12.0); with a momentId their relation is
// not tested, without one videoId and a non-empty range are required.
TEST(ToolTranslation, InspectMomentBothForms) {
    // With a momentId the other members are optional and sent as null when absent, so a start of
    // 30 with an end of 10 goes through. Their types are still checked, which is why a startTime
    // of "30" fails. A blank momentId counts as absent and moves the call to the second form,
    // where it is sent as null.
    const char* method = "agent.inspect_moment";
    // Without a momentId the end must be strictly greater than the start, and the values are
    // compared as numbers: 10 and 10.0 are equal and refused. Negative times are accepted, as -2
    // to -1 shows. The checks go videoId, startTime, endTime, so two bad times without a videoId
    // report only the missing videoId, and a videoId alone reports startTime.
    check({
        {"kavra_inspect_moment", R"({"momentId":" m1 "})",
         sends(method, R"({"endTime":null,"momentId":"m1","startTime":null,"videoId":null})")},
        {"kavra_inspect_moment", R"({"momentId":"m1","videoId":" v ","startTime":30,"endTime":10})",
         sends(method, R"({"endTime":10.0,"momentId":"m1","startTime":30.0,"videoId":"v"})")},
        {"kavra_inspect_moment", R"({"momentId":"m1","startTime":"30"})",
         fails("startTime must be a number")},
        {"kavra_inspect_moment", R"({"momentId":"m1","videoId":3})", fails("videoId must be a string")},
        {"kavra_inspect_moment", R"({"momentId":5})", fails("momentId must be a string")},

        {"kavra_inspect_moment", R"({"videoId":"v","startTime":12,"endTime":14.5})",
         sends(method, R"({"endTime":14.5,"momentId":null,"startTime":12.0,"videoId":"v"})")},
        {"kavra_inspect_moment", R"({"videoId":"v","startTime":-2,"endTime":-1})",
         sends(method, R"({"endTime":-1.0,"momentId":null,"startTime":-2.0,"videoId":"v"})")},
        {"kavra_inspect_moment", R"({"momentId":" ","videoId":"v","startTime":0,"endTime":1e-3})",
         sends(method, R"({"endTime":0.001,"momentId":null,"startTime":0.0,"videoId":"v"})")},
        {"kavra_inspect_moment", R"({"videoId":"v","startTime":10,"endTime":10.0})",
         fails("endTime must be greater than startTime")},
        {"kavra_inspect_moment", R"({"videoId":"v","startTime":30,"endTime":10})",
         fails("endTime must be greater than startTime")},
        {"kavra_inspect_moment", R"({"startTime":"x","endTime":"y"})", fails("videoId is required")},
        {"kavra_inspect_moment", R"({"videoId":"v"})", fails("startTime is required")},
        {"kavra_inspect_moment", R"({"videoId":"v","endTime":1})", fails("startTime is required")},
        {"kavra_inspect_moment", R"({"videoId":"v","startTime":1})", fails("endTime is required")},
        {"kavra_inspect_moment", R"({"videoId":"v","startTime":true,"endTime":1})",
         fails("startTime must be a number")},
        {"kavra_inspect_moment", R"({"videoId":"v","startTime":1,"endTime":[2]})",
         fails("endTime must be a number")},
    });
}

// Arguments cannot carry infinities as JSON text, but a caller building them can.
TEST(ToolTranslation, NonFiniteTimesAreRefused) {
    // A range from minus infinity to 1, or from 0 to infinity, would satisfy the test that the end
    // is greater than the start, so finiteness needs a check of its own.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Holds a built object instead of JSON text, since these values have no JSON spelling; that is
    // also why check() is not used here.
    struct NonFinite {
        json::Object arguments;
        std::string message;
    };
    // The NaN row has a momentId, which shows that the finite check applies in that form as well,
    // although the range is not compared there.
    const std::vector<NonFinite> cases = {
        {{{"videoId", "v"}, {"startTime", -inf}, {"endTime", 1.0}},
         "startTime must be a finite number"},
        {{{"videoId", "v"}, {"startTime", 0.0}, {"endTime", inf}}, "endTime must be a finite number"},
        {{{"momentId", "m"}, {"startTime", nan}}, "startTime must be a finite number"},
    };
    for (const NonFinite& c : cases) {
        auto request = build_daemon_request("kavra_inspect_moment", c.arguments);
        // Ends the test if a non-finite time is accepted, because error() must not be read from a
        // successful result.
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), c.message);
    }
}

// Proposals are checked for their required fields, then the arguments go to the
// daemon exactly as given: untrimmed, with keys the schema does not list.
TEST(ToolTranslation, ProposalsForwardTheArgumentsUnchanged) {
    // Trimming is used only to decide whether a field is present. The list [" a ",""] has one
    // entry left once blanks are dropped, so it passes and is sent with its blank entry, while ["
    // ","\t"] has none and counts as missing. A targetKind or kind needs only to be non-blank
    // text, so "bogus" passes. A payload has one message for missing, null and wrong type, "must
    // be an object", unlike text fields, and an empty object is enough. Where kind is required it
    // is checked before payload.
    check({
        {"kavra_propose_review_queue",
         R"({"title":"  T  ","description":"D","sourceQuery":"S","targetKind":"bogus",)"
         R"("targetIds":[" a ",""],"extra":{"k":1},"priority":2.5})",
         sends("agent.propose_review_queue",
               R"({"description":"D","extra":{"k":1},"priority":2.5,"sourceQuery":"S",)"
               R"("targetIds":[" a ",""],"targetKind":"bogus","title":"  T  "})")},
        {"kavra_propose_review_queue",
         R"({"title":"T","description":"D","sourceQuery":"S","targetKind":"video",)"
         R"("targetIds":[" ","\t"]})",
         fails("targetIds is required")},
        {"kavra_propose_review_queue",
         R"({"title":"T","description":"D","sourceQuery":"S","targetKind":"video","targetIds":[]})",
         fails("targetIds is required")},
        {"kavra_propose_review_queue",
         R"({"title":"T","description":"D","sourceQuery":"S","targetKind":"video"})",
         fails("targetIds is required")},
        {"kavra_propose_review_queue",
         R"({"title":"T","description":"D","sourceQuery":"S","targetKind":"video","targetIds":[1]})",
         fails("targetIds entries must be strings")},
        {"kavra_propose_review_queue",
         R"({"title":"T","description":"D","sourceQuery":"S","targetKind":"video","targetIds":"a"})",
         fails("targetIds must be an array")},
        // Order: title, description, sourceQuery, then the tool's own fields.
        {"kavra_propose_review_queue", R"({"targetIds":"a"})", fails("title is required")},
        {"kavra_propose_review_queue", R"({"title":5,"description":5})",
         fails("title must be a string")},
        {"kavra_propose_review_queue", R"({"title":"T","sourceQuery":" "})",
         fails("description is required")},
        {"kavra_propose_review_queue", R"({"title":"T","description":"D"})",
         fails("sourceQuery is required")},
        {"kavra_propose_review_queue", R"({"title":"T","description":"D","sourceQuery":"S"})",
         fails("targetKind is required")},

        {"kavra_propose_selects",
         R"({"title":"T","description":"D","sourceQuery":" S ","payload":{"items":[1]}})",
         sends("agent.propose_selects",
               R"({"description":"D","payload":{"items":[1]},"sourceQuery":" S ","title":"T"})")},
        {"kavra_propose_selects", R"({"title":"T","description":"D","sourceQuery":"S","payload":[]})",
         fails("payload must be an object")},
        {"kavra_propose_selects", R"({"title":"T","description":"D","sourceQuery":"S"})",
         fails("payload must be an object")},
        {"kavra_propose_selects",
         R"({"title":"T","description":"D","sourceQuery":"S","payload":null})",
         fails("payload must be an object")},
        {"kavra_propose_selects", R"({"description":"D","sourceQuery":"S"})",
         fails("title is required")},

        {"kavra_propose_sequence",
         R"({"title":"T","description":"D","sourceQuery":"S","kind":" x ","payload":{}})",
         sends("agent.propose_sequence",
               R"({"description":"D","kind":" x ","payload":{},"sourceQuery":"S","title":"T"})")},
        {"kavra_propose_sequence", R"({"title":"T","description":"D","sourceQuery":"S"})",
         fails("kind is required")},
        {"kavra_propose_sequence",
         R"({"title":"T","description":"D","sourceQuery":"S","kind":"k","payload":"p"})",
         fails("payload must be an object")},

        {"kavra_propose_export",
         R"({"title":"T","description":"D","sourceQuery":"S","kind":"quick_export_clips",)"
         R"("payload":{"clips":[]},"videoContextId":7})",
         sends("agent.propose_export",
               R"({"description":"D","kind":"quick_export_clips","payload":{"clips":[]},)"
               R"("sourceQuery":"S","title":"T","videoContextId":7})")},
        {"kavra_propose_export", R"({"title":"T","description":"D","sourceQuery":"S","kind":1})",
         fails("kind must be a string")},
        {"kavra_propose_export",
         R"({"title":"T","description":"D","sourceQuery":"S","kind":"k","payload":1})",
         fails("payload must be an object")},

        // videoContextId is listed as required but not checked.
        {"kavra_propose_previs_analysis",
         R"({"title":"T","description":"D","sourceQuery":"S","payload":{"videoId":"v"}})",
         sends("agent.propose_previs_analysis",
               R"({"description":"D","payload":{"videoId":"v"},"sourceQuery":"S","title":"T"})")},
        {"kavra_propose_previs_analysis",
         R"({"title":"T","description":"D","sourceQuery":"S","videoContextId":"v"})",
         fails("payload must be an object")},
    });
}

// The topic id is trimmed but not looked up here, so "nonsense" is forwarded even though the
// tool's schema lists the known ids.
TEST(ToolTranslation, HelpTopic) {
    // The question is optional: it is trimmed and sent as null when left out, but a value that is
    // not a string is refused and not ignored.
    check({
        {"kavra_get_help_topic", R"({"topicId":" search "})",
         sends("product_help.get_topic", R"({"question":null,"topicId":"search"})")},
        {"kavra_get_help_topic", R"({"topicId":"nonsense","question":" how? "})",
         sends("product_help.get_topic", R"({"question":"how?","topicId":"nonsense"})")},
        {"kavra_get_help_topic", R"({"question":"how?"})", fails("topicId is required")},
        {"kavra_get_help_topic", R"({"topicId":"search","question":1})",
         fails("question must be a string")},
    });
}

}  // namespace
}  // namespace kavra::agent
