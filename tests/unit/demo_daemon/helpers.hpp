// Shared by the demo daemon's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"
#include "json/write.hpp"

namespace kavra::demo::testing {

namespace json = kavra::json;

// A request record as the gateway writes it.
inline std::string request(std::uint64_t id, std::string_view method, const json::Value& params) {
    // The compact writer puts an object's names in alphabetical order, so the text reads id, kind,
    // method, params whatever order is listed here.
    return json::to_compact(
        json::Object{{"kind", "request"}, {"id", id}, {"method", method}, {"params", params}});
}

// Parses text that a test expects to be valid JSON. A parse error is recorded as a non-fatal
// failure, with at most the first 300 bytes of the text so that a large transcript does not flood
// the log.
inline json::Value parse_or_fail(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error()) << " in: " << text.substr(0, 300);
    // The failure above does not stop the test, so a default value is returned and the caller
    // carries on with that.
    return v ? std::move(*v) : json::Value();
}

// Checks a body against what the gateway accepts as a reply: one JSON object with an
// unsigned integer "id" equal to the request's, a boolean "ok" and a "data" member;
// a failed reply's data holds string "code" and "message". Returns the parsed reply.
inline json::Value expect_reply_record(std::string_view body, std::uint64_t id) {
    // Text that is not JSON comes back from here as a default value, with its failure already
    // recorded.
    json::Value reply = parse_or_fail(body);
    const json::Object* o = reply.if_object();
    // The ASSERT macros need a function returning void, so this one uses EXPECT and leaves by hand
    // before the null pointer is used.
    EXPECT_NE(o, nullptr) << body.substr(0, 300);
    if (o == nullptr) return reply;
    const json::Value* rid = o->find("id");
    const json::Value* ok = o->find("ok");
    // The order of the conditions matters: presence, then type, then value, so as_u64() is reached
    // only for an unsigned integer.
    EXPECT_TRUE(rid != nullptr && rid->is_u64() && rid->as_u64() == id) << body.substr(0, 300);
    EXPECT_TRUE(ok != nullptr && ok->is_bool()) << body.substr(0, 300);
    EXPECT_NE(o->find("data"), nullptr) << body.substr(0, 300);
    // A missing or non-boolean "ok" was reported above, and the error details are then not looked
    // at.
    if (ok != nullptr && ok->is_bool() && !ok->as_bool()) {
        const json::Value* data = o->find("data");
        EXPECT_TRUE(data != nullptr && data->find("code") != nullptr &&
                    data->find("code")->is_string() && data->find("message") != nullptr &&
                    data->find("message")->is_string())
            << body.substr(0, 300);
    }
    // The reply is returned even when checks failed, so a caller that goes on to read "data"
    // relies on it being there.
    return reply;
}

// One request as the gateway translates a tool call or a resource read.
struct Call {
    // Points at a string literal in the table below; the struct does not own the text.
    const char* method;
    json::Value params;
    // True for the three listing methods in the table, whose data is an array.
    bool array_result;
};

// Builds the sample calls, with their parameters, as one table. Some methods appear twice to cover
// both shapes of their parameters, so a method name is not a unique key here.
inline std::vector<Call> gateway_calls() {
    json::Object options;
    // These fifteen options are sent as explicit nulls and not left out, so the receiver has to
    // treat a null member as unset.
    for (const char* key : {"progressId", "searchSessionId", "embedding", "referenceImageSource",
                            "referenceAudioSource", "personId", "faceGate", "seedFaceId",
                            "rankingWeights", "skipRouting", "performanceProfile",
                            "latencyBudgetMs", "qualityFloor", "rules", "debugTrace"}) {
        options.insert(key, nullptr);
    }
    options.insert("query", "harbor storm");
    options.insert("limit", 10);
    options.insert("videoId", nullptr);
    options.insert("searchSources", nullptr);
    // The copy is taken before the scope is set, so the plain search keeps its null videoId.
    // insert replaces the value of a name that is already present.
    json::Object scoped = options;
    scoped.insert("videoId", "vid-marta-interview");
    scoped.insert("searchSources", json::Array{});
    const json::Object proposal{{"title", "Storm selects"},
                                {"description", "Shots of the storm"},
                                {"sourceQuery", "storm"},
                                {"videoContextId", "vid-storm-night"}};
    // Adds a proposal's own members to the four that all proposals share. It works on a copy, so
    // one row cannot leak members into the next, and a name given in extra would win over the
    // shared one. The capture by reference is sound because the lambda is called only inside this
    // function.
    auto with = [&](json::Object extra) {
        json::Object p = proposal;
        for (const json::Member& m : extra) p.insert(m.name, m.value);
        return json::Value(std::move(p));
    };
    const json::Object payload{
        {"videoId", "vid-storm-night"}, {"startTime", 12.0}, {"endTime", 21.5}};
    // agent.inspect_moment comes in two forms: by momentId with the video and range null, or with
    // a null momentId and a video plus a range, here 12 to 30 seconds.
    return {
        {"system.get_status", json::Object{}, false},
        {"app.list_workspaces", json::Object{}, true},
        {"app.get_active_workspace", json::Object{}, false},
        {"agent.get_library_context", json::Object{}, false},
        {"library.get_library_health_summary", json::Object{}, false},
        {"db.get_sources", json::Object{}, true},
        {"search.search_videos", json::Object{{"options", options}}, false},
        {"search.search_videos", json::Object{{"options", scoped}}, false},
        {"agent.search_moments",
         json::Object{{"query", "storm"}, {"scope", "all"}, {"videoId", nullptr}, {"limit", 10}},
         false},
        {"db.get_video", json::Object{{"videoId", "vid-harbor-dawn"}}, false},
        {"agent.inspect_video",
         json::Object{
             {"videoId", "vid-harbor-dawn"}, {"transcriptLayer", "search"}, {"momentsLimit", 10}},
         false},
        {"agent.inspect_moment",
         json::Object{{"momentId", "mom-harbor-2"},
                      {"videoId", nullptr},
                      {"startTime", nullptr},
                      {"endTime", nullptr}},
         false},
        {"agent.inspect_moment",
         json::Object{{"momentId", nullptr},
                      {"videoId", "vid-harbor-dawn"},
                      {"startTime", 12.0},
                      {"endTime", 30.0}},
         false},
        {"db.get_video_transcript",
         json::Object{{"videoId", "vid-harbor-dawn"}, {"layer", "search"}}, false},
        {"db.get_video_moments",
         json::Object{{"videoId", "vid-harbor-dawn"},
                      {"bucket", nullptr},
                      {"query", nullptr},
                      {"limit", 50},
                      {"offset", nullptr}},
         false},
        {"background_tasks.list_background_tasks", json::Object{}, true},
        {"agent.propose_review_queue",
         with({{"targetKind", "moment"},
               {"targetIds", json::Array{"mom-storm-1"}},
               {"priority", "high"}}),
         false},
        {"agent.propose_selects", with({{"payload", json::Object{{"items", json::Array{}}}}}),
         false},
        {"agent.propose_sequence",
         with({{"kind", "generate_montage_draft"}, {"payload", json::Object{}}}), false},
        {"agent.propose_export",
         with({{"kind", "quick_export_clips"}, {"payload", json::Object{}}}), false},
        {"agent.propose_previs_analysis", with({{"payload", payload}}), false},
        {"app.set_active_workspace", json::Object{{"id", "ws-travel"}, {"options", nullptr}},
         false},
    };
}

}  // namespace kavra::demo::testing
