// The wire records: request encoding, reply decoding and judging.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/protocol.hpp"
#include "json/write.hpp"

namespace {

using kavra::daemon::DaemonRequest;
using kavra::daemon::DaemonResponse;
using kavra::json::Array;
using kavra::json::Object;
using kavra::json::Value;
namespace daemon = kavra::daemon;

// ---- Requests ---------------------------------------------------------------

TEST(DaemonRequestTest, MakeDrawsConsecutiveIdsAndKindRequest) {
    const std::uint64_t before = daemon::NEXT_ID.load();
    DaemonRequest a = daemon::make_daemon_request("system.get_status", Object{});
    DaemonRequest b = daemon::make_daemon_request("db.get_video", Object{{"videoId", "v1"}});
    EXPECT_EQ(a.id, before);
    EXPECT_EQ(b.id, before + 1);
    EXPECT_EQ(daemon::NEXT_ID.load(), before + 2);
    EXPECT_EQ(a.kind, "request");
    EXPECT_EQ(b.method, "db.get_video");
    EXPECT_EQ(b.params, Value(Object{{"videoId", "v1"}}));
}

TEST(DaemonRequestTest, IdsStayUniqueAcrossThreads) {
    constexpr int THREADS = 4, DRAWS = 2000;
    std::vector<std::vector<std::uint64_t>> drawn(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < DRAWS; ++i) drawn[t].push_back(daemon::make_daemon_request("m", nullptr).id);
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (const auto& d : drawn) all.insert(d.begin(), d.end());
    ASSERT_EQ(all.size(), std::size_t{THREADS * DRAWS});
    EXPECT_EQ(*all.rbegin() - *all.begin() + 1, std::uint64_t{THREADS * DRAWS});  // no gaps
}

TEST(DaemonRequestTest, EncodingIsCompactInRecordOrder) {
    struct Case {
        DaemonRequest request;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"request", 1, "system.get_status", Object{}},
         R"({"kind":"request","id":1,"method":"system.get_status","params":{}})"},
        // Absent kind is written as null, not left out.
        {{std::nullopt, 2, "m", nullptr}, R"({"kind":null,"id":2,"method":"m","params":null})"},
        {{"request", UINT64_MAX, "agent.search_moments",
          Object{
              {"query", "a \"b\"\\\n\x01"}, {"limit", 50}, {"cursor", nullptr}, {"score", 0.5}, {"neg", -3}}},
         "{\"kind\":\"request\",\"id\":18446744073709551615,\"method\":\"agent.search_moments\","
         "\"params\":{\"cursor\":null,\"limit\":50,\"neg\":-3,\"query\":\"a "
         "\\\"b\\\"\\\\\\n\\u0001\",\"score\":0.5}}"},
        // The method is copied unchanged, non-ASCII included; params need not be an object.
        {{"request", 3, "x.\xC3\xA9t\xC3\xA9", Array{1, 2.0, Array{}, Object{}}},
         "{\"kind\":\"request\",\"id\":3,\"method\":\"x.\xC3\xA9t\xC3\xA9\",\"params\":[1,2.0,[],{}]}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(daemon::encode_daemon_request(c.request), c.expected);
    }
}

// ---- Decoding ---------------------------------------------------------------

// The expected outcome as text: "id|ok|compact data" or "error".
std::string describe(const std::expected<DaemonResponse, std::string>& r) {
    if (!r) return "error";
    return std::to_string(r->id) + "|" + (r->ok ? "true" : "false") + "|" + kavra::json::to_compact(r->data);
}

std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DecodeDaemonResponseTest, BodiesTable) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"ok":true,"data":{"a":1}})", R"(1|true|{"a":1})"},
        {R"({"data":null,"ok":false,"id":5})", "5|false|null"},
        {"{\"id\":0,\"ok\":true,\"data\":[]}", "0|true|[]"},
        {R"({"id":18446744073709551615,"ok":true,"data":1})", "18446744073709551615|true|1"},
        // Other members are skipped whatever they hold, repeated or not.
        {R"({"kind":"response","id":1,"extra":[1,{"x":null}],"ok":true,"data":2,"extra":"again"})",
         "1|true|2"},
        // Keys are compared after unescaping.
        {R"({"\u0069d":7,"o\u006b":true,"data":"x"})", R"(7|true|"x")"},
        // Repeated names inside data: the last one counts.
        {R"({"id":1,"ok":true,"data":{"a":1,"a":2}})", R"(1|true|{"a":2})"},
        // White space around the value, a final line feed.
        {" \t\r\n{\"id\":1,\"ok\":true,\"data\":true}\n", "1|true|true"},
        {"{\"id\":1,\"ok\":true,\"data\":true} \r\n\t ", "1|true|true"},
        // The positional form.
        {R"([3,false,{"code":"E","message":"m"}])", R"(3|false|{"code":"E","message":"m"})"},
        {" [3,true,null]\n", "3|true|null"},

        // Not one value.
        {"", "error"},
        {"  \n", "error"},
        {R"({"id":1,"ok":true,"data":1} {"id":2,"ok":true,"data":1})", "error"},
        {R"({"id":1,"ok":true,"data":1}x)", "error"},
        {R"({"id":1,"ok":true,"data":1},)", "error"},
        {"{\"id\":1,\"ok\":true,\"data\":1}\f", "error"},
        {R"({"id":1,"ok":true,"data":1)", "error"},
        {R"({"id":1,"ok":true,"data":01})", "error"},
        // Neither object nor positional array.
        {"null", "error"},
        {"1", "error"},
        {R"("{\"id\":1,\"ok\":true,\"data\":1}")", "error"},
        // Missing members: data is required even when ok is false.
        {R"({"id":1,"ok":false})", "error"},
        {R"({"id":1,"data":null})", "error"},
        {R"({"ok":true,"data":null})", "error"},
        {"{}", "error"},
        // Repeated recognised members.
        {R"({"id":1,"id":1,"ok":true,"data":1})", "error"},
        {R"({"id":1,"ok":true,"ok":true,"data":1})", "error"},
        {R"({"id":1,"ok":true,"data":1,"data":1})", "error"},
        // ok is a literal boolean.
        {R"({"id":1,"ok":"true","data":1})", "error"},
        {R"({"id":1,"ok":1,"data":1})", "error"},
        {R"({"id":1,"ok":null,"data":1})", "error"},
        // id is an unsigned integer without fraction or exponent.
        {R"({"id":-1,"ok":true,"data":1})", "error"},
        {R"({"id":-0,"ok":true,"data":1})", "error"},
        {R"({"id":1.0,"ok":true,"data":1})", "error"},
        {R"({"id":1.5,"ok":true,"data":1})", "error"},
        {R"({"id":1e0,"ok":true,"data":1})", "error"},
        {R"({"id":18446744073709551616,"ok":true,"data":1})", "error"},
        {R"({"id":"1","ok":true,"data":1})", "error"},
        {R"({"id":null,"ok":true,"data":1})", "error"},
        // The positional form has exactly three elements, typed alike.
        {"[1,true]", "error"},
        {"[1,true,null,null]", "error"},
        {"[]", "error"},
        {"[[1,true,null]]", "error"},
        {R"(["1",true,null])", "error"},
        {"[1,\"true\",null]", "error"},
        {"[1.0,true,null]", "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(daemon::decode_daemon_response(c.body)), c.expected) << "body: " << c.body;
    }
}

TEST(DecodeDaemonResponseTest, NestingLimitCountsTheReplyAsFirstLevel) {
    // The reply object is level 1, so data may open 126 more levels, not 127.
    auto body = [](int data_depth) {
        return R"({"id":1,"ok":true,"data":)" + nested_arrays(data_depth) + "}";
    };
    EXPECT_TRUE(daemon::decode_daemon_response(body(126)).has_value());
    EXPECT_FALSE(daemon::decode_daemon_response(body(127)).has_value());
    // The limit applies to skipped members too, and to the positional form.
    EXPECT_FALSE(
        daemon::decode_daemon_response(R"({"id":1,"ok":true,"data":1,"x":)" + nested_arrays(127) + "}")
            .has_value());
    EXPECT_TRUE(daemon::decode_daemon_response("[1,true," + nested_arrays(126) + "]").has_value());
    EXPECT_FALSE(daemon::decode_daemon_response("[1,true," + nested_arrays(127) + "]").has_value());
}

// ---- Judging ----------------------------------------------------------------

TEST(JudgeDaemonResponseTest, OutcomesTable) {
    struct Case {
        std::string body;      // decoded first, then judged against id 10
        std::string expected;  // "ok:<compact result>" or "err:<text>"
    };
    const std::vector<Case> cases = {
        {R"({"id":10,"ok":true,"data":null})", "ok:null"},
        {R"({"id":10,"ok":true,"data":{"videos":[{"id":"v1","score":0.25}],"next":null}})",
         R"(ok:{"next":null,"videos":[{"id":"v1","score":0.25}]})"},
        // The id is checked first, whatever ok and data hold.
        {R"({"id":11,"ok":true,"data":{"a":1}})", "err:daemon rpc id mismatch"},
        {R"({"id":9,"ok":false,"data":{"code":"E","message":"m"}})", "err:daemon rpc id mismatch"},
        {R"({"id":0,"ok":false,"data":null})", "err:daemon rpc id mismatch"},
        // A daemon error, as an object (other members ignored) or a two-string array.
        {R"({"id":10,"ok":false,"data":{"code":"not_found","message":"video v1 not found"}})",
         "err:not_found:video v1 not found"},
        {R"({"id":10,"ok":false,"data":{"message":"m","detail":{"x":1},"code":"E"}})", "err:E:m"},
        {R"({"id":10,"ok":false,"data":["not_found","video v1 not found"]})",
         "err:not_found:video v1 not found"},
        {R"({"id":10,"ok":false,"data":{"code":"","message":"m"}})", "err::m"},
        {R"({"id":10,"ok":false,"data":["",""]})", "err::"},
        {R"({"id":10,"ok":false,"data":{"code":"a:b","message":" c "}})", "err:a:b: c "},
        // A repeated member inside data: the last one counts.
        {R"({"id":10,"ok":false,"data":{"code":"first","code":"last","message":"m"}})", "err:last:m"},
        // Anything else is the generic text.
        {R"({"id":10,"ok":false,"data":null})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":42})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":"E:m"})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":{"code":"E"}})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":{"message":"m"}})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":{"code":1,"message":"m"}})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":{"code":"E","message":null}})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":["E"]})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":["E","m","x"]})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":["E",1]})", "err:daemon rpc command error"},
        {R"({"id":10,"ok":false,"data":[]})", "err:daemon rpc command error"},
    };
    for (const Case& c : cases) {
        auto decoded = daemon::decode_daemon_response(c.body);
        ASSERT_TRUE(decoded.has_value()) << c.body;
        auto outcome = daemon::judge_daemon_response(std::move(*decoded), 10);
        const std::string got =
            outcome ? "ok:" + kavra::json::to_compact(*outcome) : "err:" + outcome.error();
        EXPECT_EQ(got, c.expected) << "body: " << c.body;
    }
}

TEST(JudgeDaemonResponseTest, ReadDaemonErrorShapes) {
    EXPECT_EQ(daemon::read_daemon_error(Object{{"code", "E"}, {"message", "m"}, {"x", 1}}),
              (daemon::DaemonError{"E", "m"}));
    EXPECT_EQ(daemon::read_daemon_error(Array{"E", "m"}), (daemon::DaemonError{"E", "m"}));
    EXPECT_EQ(daemon::read_daemon_error(Object{{"code", "E"}, {"message", Array{"m"}}}), std::nullopt);
    EXPECT_EQ(daemon::read_daemon_error(Value("E:m")), std::nullopt);
}

}  // namespace
