/*
 * Feeds request bodies to an in-process demo daemon and checks the answer's status, content type
 * and text. Before each test the fixture loads the demo library and builds a new daemon, so a
 * workspace switch or a proposal number made in one test does not reach the next. Tests call
 * through one helper that expects status 200, and two more built on it that unpack either the data
 * or the error of the reply. The expected ids, times, counts and messages are tied to the contents
 * of the demo library, so an edit there usually means an edit here.
 */
#include "demo_daemon/daemon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"
#include "json/write.hpp"

namespace kavra::demo {
namespace {

using testing::Call;
using testing::expect_reply_record;
using testing::gateway_calls;
using testing::parse_or_fail;
using testing::request;

// Calls go through body(), which sends a request and insists on a 200 reply. data() and failure()
// sit on top of it and open the reply record from the two sides: the payload of a success, or the
// error as one comparable string.
class DemoDaemon : public ::testing::Test {
protected:
    // Loading happens here and not in a constructor because ASSERT_TRUE returns from the enclosing
    // function on failure. When it fires in SetUp, GoogleTest skips the test body, so no test goes
    // on to dereference an empty daemon_.
    void SetUp() override {
        auto library = load_library_file(KAVRA_DEMO_LIBRARY);
        ASSERT_TRUE(library.has_value()) << library.error();
        daemon_.emplace(std::move(*library));
    }

    // The reply body for one call.
    std::string body(std::string_view method, const json::Value& params, std::uint64_t id = 1) {
        // Status 200 is expected for failed calls too: an unknown method or a bad parameter is
        // reported inside the reply record. Only a body that is no valid request gets 400, and
        // such bodies are sent straight to answer() instead of through here.
        Answer a = daemon_->answer(request(id, method, params));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.content_type, "application/json");
        return a.body();
    }

    // The data of a successful call.
    json::Value data(std::string_view method, const json::Value& params) {
        // The id sent and the id expected below must be the same number, since the reply has to
        // echo it. Using 9 and not the default 1 means a daemon that replied with a constant 1
        // would be noticed.
        std::string text = body(method, params, 9);
        json::Value reply = expect_reply_record(text, 9);
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
        // test therefore goes on after a failure here, with the reply text in the message to
        // explain later mismatches.
        EXPECT_TRUE(reply.find("ok") != nullptr && reply.find("ok")->as_bool()) << text;
        const json::Value* d = reply.find("data");
        // The value is copied out, as d points into the local reply, which ends with this
        // function.
        return d != nullptr ? *d : json::Value();
    }

    // The "code: message" of a failed call.
    std::string failure(std::string_view method, const json::Value& params) {
        std::string text = body(method, params, 9);
        json::Value reply = expect_reply_record(text, 9);
        const json::Value* ok = reply.find("ok");
        // An unexpected success comes back as ordinary text, which cannot equal a "code: message"
        // string. The caller's comparison then fails and prints the full reply.
        if (ok == nullptr || !ok->is_bool() || ok->as_bool()) return "succeeded: " + text;
        const json::Value& d = *reply.find("data");
        return d.find("code")->as_string() + ": " + d.find("message")->as_string();
    }

    // Optional because a Daemon can only be built from a loaded library, which SetUp has to obtain
    // first.
    std::optional<Daemon> daemon_;
};

// Takes one string member from each element and keeps the array's order, so comparing the result
// checks ranking or sorting as well as membership. Every element must have the key with a string
// value.
std::vector<std::string> ids_of(const json::Value& array, std::string_view key) {
    std::vector<std::string> out;
    for (const json::Value& v : array.as_array()) out.push_back(v.find(key)->as_string());
    return out;
}

// Builds the full params of a search call, so a test names only the options it cares about. For
// example {{"query", "x"}, {"limit", -1}} gives those two values and null for the other 17 keys,
// all wrapped in "options".
json::Value search_options(json::Object overrides) {
    // The 19 keys the gateway always sends.
    json::Object options;
    for (const char* key :
         {"query", "progressId", "searchSessionId", "limit", "embedding", "referenceImageSource",
          "referenceAudioSource", "personId", "faceGate", "seedFaceId", "rankingWeights", "videoId",
          "skipRouting", "performanceProfile", "latencyBudgetMs", "qualityFloor", "rules",
          "searchSources", "debugTrace"}) {
        options.insert(key, nullptr);
    }
    // Must come after the loop, which sets limit to null, and before the overrides, which may
    // replace it. insert() on a name already present replaces its value, so no key appears twice.
    options.insert("limit", 10);
    for (const json::Member& m : overrides) options.insert(m.name, m.value);
    return json::Object{{"options", std::move(options)}};
}

// These bodies fail before any method is looked up, so the answer is a plain text 400 and not a
// reply record: there may be no usable id to put in one.
TEST_F(DemoDaemon, BodiesThatAreNoRequestGet400) {
    // The cases go from unreadable text to a wrong member. 300 nested arrays are well-formed JSON,
    // yet are refused as not JSON, so the reader must keep a nesting limit below 300. The id must
    // be written as an integer: 1.0 is refused although its value is whole, and a missing id gets
    // the same message as a wrong one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "request body is not JSON: "},
        {"garbage", "request body is not JSON: "},
        {"{\"id\":1} {}", "request body is not JSON: "},
        {"\"\xff\"", "request body is not JSON: "},
        {std::string(300, '[') + std::string(300, ']'), "request body is not JSON: "},
        {"[1,true,{}]", "request body must be a JSON object"},
        {R"({"kind":"reply","id":1,"method":"system.get_status","params":{}})",
         "request kind must be \"request\""},
        {R"({"kind":"request","id":-1,"method":"system.get_status","params":{}})",
         "request id must be an unsigned 64-bit integer"},
        {R"({"kind":"request","id":1.0,"method":"system.get_status","params":{}})",
         "request id must be an unsigned 64-bit integer"},
        {R"({"kind":"request","id":"1","method":"system.get_status","params":{}})",
         "request id must be an unsigned 64-bit integer"},
        {R"({"kind":"request","method":"system.get_status","params":{}})",
         "request id must be an unsigned 64-bit integer"},
        {R"({"kind":"request","id":1,"params":{}})", "request method must be a string"},
        {R"({"kind":"request","id":1,"method":["db.get_video"],"params":{}})",
         "request method must be a string"},
    };
    for (const auto& [text, message] : cases) {
        Answer a = daemon_->answer(text);
        // The text is cut to 40 characters because the nested-array case is 600 long.
        EXPECT_EQ(a.status, 400) << text.substr(0, 40);
        EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");
        // Only the start is compared, since for unreadable JSON the prefix ends in a colon and the
        // reader's own detail follows it.
        EXPECT_TRUE(a.body().starts_with(message)) << a.body();
        EXPECT_TRUE(a.body().ends_with("\n"));
    }
}

TEST_F(DemoDaemon, EnvelopeVariantsTheRecordAllows) {
    // Kind absent or null, params absent or null, members the record does not know, and
    // the largest id.
    for (
        const char* text :
        {R"({"id":18446744073709551615,"method":"app.get_active_workspace"})",
         R"({"kind":null,"id":18446744073709551615,"method":"app.get_active_workspace","params":null})",
         R"({"extra":[1],"kind":"request","id":18446744073709551615,"method":"app.get_active_workspace","params":{}})"}) {
        Answer a = daemon_->answer(text);
        EXPECT_EQ(a.status, 200) << text;
        // The id is 2^64 - 1. It has to survive reading and writing as an integer: a double cannot
        // hold it and would round it to 18446744073709551616.
        json::Value reply = expect_reply_record(a.body(), 18446744073709551615ULL);
        EXPECT_TRUE(reply.find("ok")->as_bool()) << text;
    }
}

// Compares whole reply bodies, so this also fixes the written form: no spaces, and members in the
// order data, id, ok. A change to the JSON writer or to the wording of an error shows up here
// first.
TEST_F(DemoDaemon, ErrorRecordsAreExact) {
    EXPECT_EQ(body("db.get_video", json::Object{{"videoId", "X"}}, 7),
              R"({"data":{"code":"not_found","message":"video not found: X"},"id":7,"ok":false})");
    EXPECT_EQ(
        body("db.delete_video", json::Object{}, 8),
        R"({"data":{"code":"unknown_method","message":"unknown method: db.delete_video"},"id":8,"ok":false})");
    EXPECT_EQ(
        body("db.get_video", json::Object{{"videoId", 5}}, 9),
        R"({"data":{"code":"invalid_params","message":"videoId must be a string"},"id":9,"ok":false})");
    // Method names are matched exactly.
    EXPECT_EQ(failure("System.get_status", json::Object{}),
              "unknown_method: unknown method: System.get_status");
}

// Each case must be refused with exactly this code and message. They all run against one daemon,
// which works because a refused call is expected to change nothing.
TEST_F(DemoDaemon, ParamFaultsAreRefused) {
    struct Case {
        const char* method;
        // A json::Value and not an Object, because the first case sends an array as the whole
        // params.
        json::Value params;
        const char* expected;
    };
    // Some rules to keep when adding cases: text made only of spaces counts as missing, as with
    // query "   " and description " ". Names such as scopes and layers are case-sensitive, so
    // "Spoken" is refused. An empty layer is a wrong layer, while an empty videoId is looked up
    // and not found. One unknown entry in targetIds refuses the whole proposal, even after a known
    // one.
    const std::vector<Case> cases = {
        {"system.get_status", json::Array{}, "invalid_params: params must be an object"},
        {"app.set_active_workspace", json::Object{{"options", nullptr}},
         "invalid_params: id is required"},
        {"app.set_active_workspace", json::Object{{"id", "ws-none"}, {"options", nullptr}},
         "not_found: workspace not found: ws-none"},
        {"app.set_active_workspace", json::Object{{"id", "ws-travel"}, {"options", 3}},
         "invalid_params: options must be an object"},
        {"search.search_videos", json::Object{}, "invalid_params: options is required"},
        {"search.search_videos", search_options({{"query", "   "}}),
         "invalid_params: query is required"},
        {"search.search_videos", search_options({{"query", "x"}, {"limit", -1}}),
         "invalid_params: limit must not be negative"},
        {"search.search_videos", search_options({{"query", "x"}, {"limit", 2.5}}),
         "invalid_params: limit must be an integer"},
        {"search.search_videos",
         search_options({{"query", "x"}, {"searchSources", json::Array{"smell"}}}),
         "invalid_params: unknown search source: smell (known: semantic, vision, audio, "
         "transcription, face, video)"},
        {"search.search_videos", search_options({{"query", "x"}, {"videoId", "vid-none"}}),
         "not_found: video not found: vid-none"},
        {"agent.search_moments",
         json::Object{{"query", "x"}, {"scope", "Spoken"}, {"videoId", nullptr}, {"limit", 10}},
         "invalid_params: scope must be all, spoken, visual, or people (got 'Spoken')"},
        {"agent.inspect_video",
         json::Object{
             {"videoId", "vid-alps-hike"}, {"transcriptLayer", "fancy"}, {"momentsLimit", 10}},
         "invalid_params: transcriptLayer must be raw, clean, or search (got 'fancy')"},
        {"db.get_video_transcript", json::Object{{"videoId", "vid-alps-hike"}, {"layer", ""}},
         "invalid_params: layer must be raw, clean, or search (got '')"},
        {"db.get_video_transcript", json::Object{{"videoId", ""}, {"layer", "search"}},
         "not_found: video not found: "},
        {"db.get_video_moments",
         json::Object{{"videoId", "vid-alps-hike"},
                      {"bucket", nullptr},
                      {"query", nullptr},
                      {"limit", 50},
                      {"offset", -3}},
         "invalid_params: offset must not be negative"},
        {"agent.inspect_moment",
         json::Object{{"momentId", nullptr},
                      {"videoId", "vid-alps-hike"},
                      {"startTime", 10.0},
                      {"endTime", 10.0}},
         "invalid_params: endTime must be greater than startTime"},
        {"agent.inspect_moment",
         json::Object{
             {"momentId", nullptr}, {"videoId", nullptr}, {"startTime", 1.0}, {"endTime", 2.0}},
         "invalid_params: videoId is required"},
        {"agent.inspect_moment",
         json::Object{{"momentId", nullptr},
                      {"videoId", "vid-alps-hike"},
                      {"startTime", 42.0},
                      {"endTime", 50.0}},
         "invalid_params: startTime must be before the end of the video (42.0 seconds)"},
        {"agent.inspect_moment",
         json::Object{{"momentId", "mom-alps-2"},
                      {"videoId", "vid-kyoto-night"},
                      {"startTime", nullptr},
                      {"endTime", nullptr}},
         "invalid_params: moment mom-alps-2 belongs to video vid-alps-hike, not vid-kyoto-night"},
        {"agent.inspect_moment", json::Object{{"momentId", "mom-none"}},
         "not_found: moment not found: mom-none"},
        {"agent.propose_selects",
         json::Object{{"title", "T"},
                      {"description", "D"},
                      {"sourceQuery", "Q"},
                      {"payload", json::Array{}}},
         "invalid_params: payload must be an object"},
        {"agent.propose_review_queue",
         json::Object{{"title", "T"},
                      {"description", "D"},
                      {"sourceQuery", "Q"},
                      {"targetKind", "moment"},
                      {"targetIds", json::Array{"mom-alps-2", "mom-x"}}},
         "not_found: moment not found: mom-x"},
        {"agent.propose_review_queue",
         json::Object{{"title", "T"},
                      {"description", "D"},
                      {"sourceQuery", "Q"},
                      {"targetKind", "clip"},
                      {"targetIds", json::Array{"x"}}},
         "invalid_params: targetKind must be video, moment, or scene (got 'clip')"},
        {"agent.propose_sequence",
         json::Object{{"title", "T"},
                      {"description", " "},
                      {"sourceQuery", "Q"},
                      {"kind", "generate_montage_draft"},
                      {"payload", json::Object{}}},
         "invalid_params: description is required"},
        {"agent.propose_export",
         json::Object{{"title", "T"},
                      {"description", "D"},
                      {"sourceQuery", "Q"},
                      {"kind", "burn_dvd"},
                      {"payload", json::Object{}}},
         "invalid_params: kind must be quick_export_clips or prepare_export_package (got "
         "'burn_dvd')"},
        {"agent.propose_previs_analysis",
         json::Object{{"title", "T"},
                      {"description", "D"},
                      {"sourceQuery", "Q"},
                      {"videoContextId", "vid-none"},
                      {"payload", json::Object{}}},
         "not_found: video not found: vid-none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.method, c.params), c.expected) << c.method;
    }
}

// Every call the gateway makes, with any one of its params (or search options) taken
// away or given a value of another kind, answers with a reply record.
TEST_F(DemoDaemon, HostileParamsGetReplyRecords) {
    // The ten values cover each JSON kind and some awkward members of it: 1e300 is a number far
    // outside any 64-bit integer, and "vid-alps-hike" is a real video id, so it passes a string
    // check and reaches the lookup behind it.
    const std::vector<json::Value> values = {
        nullptr,       true, 0, -1, 1e300, "", "vid-alps-hike", json::Array{}, json::Array{nullptr},
        json::Object{}};
    // Raised before each request, so the first one sent has id 101 and no two share an id. A reply
    // that belonged to an earlier call would not match.
    std::uint64_t id = 100;
    auto expect_reply = [&](const char* method, const json::Value& params) {
        Answer a = daemon_->answer(request(++id, method, params));
        // Inside the lambda, ASSERT leaves only the lambda. The sweep goes on with the next
        // variant after a bad status.
        ASSERT_EQ(a.status, 200) << method << " " << json::to_compact(params);
        json::Value reply = expect_reply_record(a.body(), id);
        // Success is accepted, because some replaced values are still valid. A failure must blame
        // the input with one of two codes; any other code, unknown_method included, fails the
        // test. Calls that succeed may change the daemon's state, and later variants run on top of
        // that.
        if (!reply.find("ok")->as_bool()) {
            const std::string& code = reply.find("data")->find("code")->as_string();
            EXPECT_TRUE(code == "invalid_params" || code == "not_found")
                << method << " " << json::to_compact(params) << " " << a.body();
        }
    };
    // Variants of an object: each member taken away, and each given every value.
    auto variants = [&](const json::Object& o) {
        // An object with n members yields n × 11 variants: one without the member and ten with its
        // value replaced. The 19 search options would give 209. An empty object yields none.
        std::vector<json::Object> out;
        for (const json::Member& m : o) {
            json::Object without;
            for (const json::Member& other : o) {
                if (other.name != m.name) without.insert(other.name, other.value);
            }
            out.push_back(without);
            for (const json::Value& v : values) {
                // Starts from a full copy, so exactly one member differs from the valid call and
                // the others cannot be the cause of a refusal.
                json::Object changed = o;
                changed.insert(m.name, v);
                out.push_back(std::move(changed));
            }
        }
        return out;
    };
    for (const Call& call : gateway_calls()) {
        // First params as a whole is replaced. The empty object is left out because an object is
        // the right kind for params; the member variants below deal with objects.
        for (const json::Value& v : values) {
            if (!v.is_object()) expect_reply(call.method, v);
        }
        const json::Object& params = call.params.as_object();
        for (const json::Object& p : variants(params)) expect_reply(call.method, p);
        // The pass above only swaps "options" as a unit. Calls that nest their arguments there
        // need a second pass to reach the inner members. find() gives null for calls without
        // options, and a null or other non-object value is skipped.
        if (const json::Value* options = params.find("options"); options && options->is_object()) {
            for (const json::Object& o : variants(options->as_object())) {
                expect_reply(call.method, json::Object{{"options", o}});
            }
        }
    }
}

TEST_F(DemoDaemon, SearchVideosMatchesTitlesAndTranscripts) {
    // "diesel" is said in one video only; the hit carries its time.
    json::Value found = data("search.search_videos", search_options({{"query", "Diesel"}}));
    // ASSERT and not EXPECT, as the next line takes element 0, which must exist. The query is
    // written "Diesel" and still matches, and the matched term comes back in lower case.
    ASSERT_EQ(ids_of(*found.find("results"), "videoId"),
              std::vector<std::string>{"vid-harbor-dawn"});
    const json::Value& hit = found.find("results")->as_array()[0];
    EXPECT_EQ(json::to_compact(*hit.find("matchedTerms")), R"(["diesel"])");
    EXPECT_EQ(json::to_compact(*hit.find("startTime")), "0.0");
    EXPECT_EQ(json::to_compact(*hit.find("endTime")), "12.2");
    EXPECT_EQ(hit.find("matches")->as_array()[0].find("source")->as_string(), "transcription");

    // A title word; with only the "video" source, the transcript is not searched.
    json::Value title =
        data("search.search_videos",
             search_options({{"query", "market"}, {"searchSources", json::Array{"video"}}}));
    EXPECT_EQ(ids_of(*title.find("results"), "videoId"),
              std::vector<std::string>{"vid-fish-market"});
    EXPECT_EQ(json::to_compact(*title.find("searchSources")), R"(["video"])");
    json::Value spoken_only =
        data("search.search_videos",
             search_options({{"query", "diesel"}, {"searchSources", json::Array{"video"}}}));
    // The same word found a video above with the default sources. Zero here shows that the source
    // list really narrows the search and that the hit came from the transcript.
    EXPECT_EQ(spoken_only.find("total")->as_u64(), 0u);

    // The active workspace bounds the search; a video id picks any video.
    EXPECT_EQ(data("search.search_videos", search_options({{"query", "lanterns"}}))
                  .find("total")
                  ->as_u64(),
              0u);
    // The video belongs to the workspace that is not active. Naming it by id is enough to search
    // it, with no switch.
    EXPECT_EQ(ids_of(*data("search.search_videos",
                           search_options({{"query", "lanterns"}, {"videoId", "vid-kyoto-night"}}))
                          .find("results"),
                     "videoId"),
              std::vector<std::string>{"vid-kyoto-night"});
}

TEST_F(DemoDaemon, SearchVideosHonoursTheLimit) {
    json::Value all = data("search.search_videos", search_options({{"query", "boats"}}));
    const std::size_t total = all.find("total")->as_u64();
    // At least three matches are needed, otherwise a limit of 2 would cut nothing and the checks
    // below would prove nothing.
    ASSERT_GE(total, 3u);
    // Holds only while the library has at most 10 matches, the limit that search_options() sets by
    // default.
    EXPECT_EQ(all.find("results")->as_array().size(), total);
    json::Value two =
        data("search.search_videos", search_options({{"query", "boats"}, {"limit", 2}}));
    // total counts the matches before the cut, so it stays the same while results shrinks to 2.
    EXPECT_EQ(two.find("total")->as_u64(), total);
    ASSERT_EQ(two.find("results")->as_array().size(), 2u);
    // The best two, in the same order.
    std::vector<std::string> best = ids_of(*all.find("results"), "videoId");
    best.resize(2);
    EXPECT_EQ(ids_of(*two.find("results"), "videoId"), best);
    // A limit of 0 means no results; it is not read as "no limit". A negative one is refused, as
    // the parameter cases show.
    EXPECT_EQ(data("search.search_videos", search_options({{"query", "boats"}, {"limit", 0}}))
                  .find("results")
                  ->as_array()
                  .size(),
              0u);
}

TEST_F(DemoDaemon, SearchMomentsScopesAndReadiness) {
    auto search = [&](const char* query, json::Value scope, json::Value video,
                      std::uint64_t limit) {
        return data(
            "agent.search_moments",
            json::Object{{"query", query}, {"scope", scope}, {"videoId", video}, {"limit", limit}});
    };
    json::Value all = search("breakwater", "all", nullptr, 10);
    // One moment matches by what is seen and one by what is said. The "visual" scope below keeps
    // only the first.
    EXPECT_EQ(ids_of(*all.find("results"), "momentId"),
              (std::vector<std::string>{"mom-storm-1", "mom-marta-2"}));
    // The temporary reply lives until the end of the full expression, so the pointer from find()
    // is still good while ids_of() copies the strings.
    EXPECT_EQ(ids_of(*search("breakwater", "visual", nullptr, 10).find("results"), "momentId"),
              std::vector<std::string>{"mom-storm-1"});
    // A spoken moment is found by what is said in it, with that text as evidence.
    json::Value spoken = search("forty metres", "spoken", nullptr, 10);
    ASSERT_EQ(ids_of(*spoken.find("results"), "momentId"), std::vector<std::string>{"mom-marta-2"});
    // A reference into spoken, which is why that reply is held in a named variable. The check
    // takes the last evidence entry, so the transcript text is expected at the end of the list.
    const json::Value& evidence =
        spoken.find("results")->as_array()[0].find("evidence")->as_array().back();
    EXPECT_EQ(evidence.find("kind")->as_string(), "transcript");
    EXPECT_NE(evidence.find("text")->as_string().find("forty metres"), std::string::npos);
    EXPECT_EQ(search("breakwater", "all", nullptr, 1).find("results")->as_array().size(), 1u);
    EXPECT_EQ(search("breakwater", "all", nullptr, 1).find("total")->as_u64(), 2u);

    // The storm video waits for transcription and the market video for people detection.
    EXPECT_EQ(
        json::to_compact(*all.find("readiness")),
        R"({"failedVideoIds":[],"indexedVideoCount":2,"message":"2 of 4 videos are not fully indexed for this scope; results may be incomplete","pendingVideoIds":["vid-fish-market","vid-storm-night"],"status":"partial","videoCount":4})");
    // In the same workspace the visual scope is ready, since neither pending transcription nor
    // pending people detection counts against it. Readiness depends on the scope and the videos,
    // not on whether the query finds anything.
    EXPECT_EQ(search("x", "visual", nullptr, 10).find("readiness")->find("status")->as_string(),
              "ready");
    // A video id narrows readiness to that one video, even outside the active workspace. A failed
    // video is listed apart from pending ones but equally counts as not indexed, hence "1 of 1"
    // and status partial.
    EXPECT_EQ(
        json::to_compact(*search("x", "people", "vid-kyoto-night", 10).find("readiness")),
        R"({"failedVideoIds":["vid-kyoto-night"],"indexedVideoCount":0,"message":"1 of 1 videos are not fully indexed for this scope; results may be incomplete","pendingVideoIds":[],"status":"partial","videoCount":1})");
}

TEST_F(DemoDaemon, MomentPagesHonourOffsetLimitAndFilters) {
    auto page = [&](json::Value bucket, json::Value query, json::Value limit, json::Value offset) {
        return data("db.get_video_moments", json::Object{{"videoId", "vid-marta-interview"},
                                                         {"bucket", bucket},
                                                         {"query", query},
                                                         {"limit", limit},
                                                         {"offset", offset}});
    };
    json::Value all = page(nullptr, nullptr, 50, nullptr);
    // The order is not that of the ids: mom-marta-4 comes first. The pages below are slices of
    // this list, so the list has to be stable between calls.
    EXPECT_EQ(ids_of(*all.find("moments"), "id"),
              (std::vector<std::string>{"mom-marta-4", "mom-marta-1", "mom-marta-2", "mom-marta-5",
                                        "mom-marta-3"}));
    json::Value middle = page(nullptr, nullptr, 2, 2);
    // Offset 2 skips mom-marta-4 and mom-marta-1, and limit 2 takes the next two. 2 + 2 = 4 is
    // less than the total of 5, so hasMore is true; from offset 4 only one is left and it turns
    // false.
    EXPECT_EQ(ids_of(*middle.find("moments"), "id"),
              (std::vector<std::string>{"mom-marta-2", "mom-marta-5"}));
    EXPECT_EQ(json::to_compact(*middle.find("hasMore")), "true");
    EXPECT_EQ(middle.find("total")->as_u64(), 5u);
    json::Value last = page(nullptr, nullptr, 2, 4);
    EXPECT_EQ(ids_of(*last.find("moments"), "id"), std::vector<std::string>{"mom-marta-3"});
    EXPECT_EQ(json::to_compact(*last.find("hasMore")), "false");
    // An offset past the end gives an empty page and no error. Only a negative offset is refused.
    EXPECT_TRUE(page(nullptr, nullptr, 2, 99).find("moments")->as_array().empty());
    EXPECT_EQ(ids_of(*page("quote", nullptr, 50, nullptr).find("moments"), "id"),
              (std::vector<std::string>{"mom-marta-1", "mom-marta-2"}));
    // The query keeps moments with all of its words.
    EXPECT_EQ(ids_of(*page(nullptr, "storm damage", 50, nullptr).find("moments"), "id"),
              std::vector<std::string>{"mom-marta-2"});
    // A bucket with no moments in this video is likewise an empty list, not a failure.
    EXPECT_TRUE(page("b_roll", nullptr, 50, nullptr).find("moments")->as_array().empty());
}

// The active workspace is state inside the daemon: set by one call, it decides what later calls
// without a workspace parameter return. The order of calls in this test therefore matters.
TEST_F(DemoDaemon, ActiveWorkspaceSwitchChangesWhatIsServed) {
    EXPECT_EQ(data("app.get_active_workspace", json::Object{}).find("id")->as_string(),
              "ws-harbor");
    EXPECT_EQ(ids_of(data("db.get_sources", json::Object{}), "id"),
              (std::vector<std::string>{"src-harbor-cards", "src-interviews"}));

    json::Value switched =
        data("app.set_active_workspace", json::Object{{"id", "ws-travel"}, {"options", nullptr}});
    EXPECT_EQ(switched.find("id")->as_string(), "ws-travel");
    EXPECT_EQ(json::to_compact(*switched.find("isActive")), "true");

    EXPECT_EQ(data("app.get_active_workspace", json::Object{}).find("id")->as_string(),
              "ws-travel");
    EXPECT_EQ(ids_of(data("db.get_sources", json::Object{}), "id"),
              std::vector<std::string>{"src-phone"});
    json::Value listed = data("app.list_workspaces", json::Object{});
    // Both workspaces stay in the list in their old places; only the flag moves, so exactly one of
    // these two is active.
    EXPECT_EQ(json::to_compact(*listed.as_array()[0].find("isActive")), "false");
    EXPECT_EQ(json::to_compact(*listed.as_array()[1].find("isActive")), "true");
    EXPECT_EQ(ids_of(data("background_tasks.list_background_tasks", json::Object{}), "id"),
              (std::vector<std::string>{"task-faces-kyoto", "task-export-alps"}));
    // The same query gives 0 matches while ws-harbor is active, as the search test checks.
    EXPECT_EQ(data("search.search_videos", search_options({{"query", "lanterns"}}))
                  .find("total")
                  ->as_u64(),
              1u);
    EXPECT_EQ(data("system.get_status", json::Object{}).find("activeWorkspaceId")->as_string(),
              "ws-travel");

    // A refused switch leaves the active workspace alone.
    EXPECT_EQ(
        failure("app.set_active_workspace", json::Object{{"id", "ws-x"}, {"options", nullptr}}),
        "not_found: workspace not found: ws-x");
    EXPECT_EQ(data("app.get_active_workspace", json::Object{}).find("id")->as_string(),
              "ws-travel");
}

// Runs the same summary for both workspaces, so it checks that the figures are worked out for the
// active one and not for the whole library.
TEST_F(DemoDaemon, HealthFollowsTheLibrary) {
    json::Value harbor = data("library.get_library_health_summary", json::Object{});
    EXPECT_EQ(harbor.find("status")->as_string(), "needs_attention");
    EXPECT_EQ(json::to_compact(*harbor.find("indexing")->find("transcript")),
              R"({"failed":0,"pending":1,"ready":3})");
    // Follows from the counts above: 3 ready out of 0 + 1 + 3 = 4 videos is 0.75.
    EXPECT_EQ(json::to_compact(*harbor.find("coverage")->find("transcript")), "0.75");
    const std::string offline =
        R"({"code":"source_offline","message":"source 'Harbor camera cards' is offline; its media cannot be read","severity":"warning","sourceId":"src-harbor-cards"})";
    EXPECT_EQ(json::to_compact(harbor.find("issues")->as_array()[0]), offline);
    // The context counts the workspace's tasks and lists the unfinished ones.
    json::Value tasks = *data("agent.get_library_context", json::Object{}).find("backgroundTasks");
    // The two unfinished tasks are the one queued and the one running; the completed task appears
    // only in the counts below.
    EXPECT_EQ(ids_of(*tasks.find("active"), "id"),
              (std::vector<std::string>{"task-transcribe-storm", "task-faces-market"}));
    // The list has just been checked by id, so it is blanked to let the remaining counts be
    // compared as one exact text. They add up: 1 completed + 0 failed + 1 queued + 1 running = 3.
    // tasks is a copy, so the daemon is not touched.
    tasks.as_object().insert("active", nullptr);
    EXPECT_EQ(json::to_compact(tasks),
              R"({"active":null,"completed":1,"failed":0,"queued":1,"running":1,"total":3})");
    // The result is dropped, but data() still checks that the switch succeeded.
    data("app.set_active_workspace", json::Object{{"id", "ws-travel"}, {"options", nullptr}});
    json::Value travel = data("library.get_library_health_summary", json::Object{});
    EXPECT_EQ(ids_of(*travel.find("issues"), "code"),
              (std::vector<std::string>{"indexing_failed", "task_failed"}));
    // The context carries the same summary.
    EXPECT_EQ(*data("agent.get_library_context", json::Object{}).find("health"), travel);
}

// Numbers come from a counter in the daemon, and the fixture's new daemon is why the first
// proposal here can be expected to be "proposal-1".
TEST_F(DemoDaemon, ProposalsAreNumberedAndRemembered) {
    json::Object selects{{"title", " Best storm shots "},
                         {"description", "D"},
                         {"sourceQuery", "storm"},
                         {"payload", json::Object{{"items", json::Array{}}}},
                         {"extra", 1}};
    json::Value first = data("agent.propose_selects", selects);
    EXPECT_EQ(first.find("proposalId")->as_string(), "proposal-1");
    EXPECT_EQ(first.find("status")->as_string(), "pending_approval");
    EXPECT_EQ(first.find("proposalType")->as_string(), "selects");
    // The title comes back with its outer spaces: a blank text is refused, but an accepted one is
    // not trimmed. The unknown member "extra" does not get in the way either.
    EXPECT_EQ(first.find("title")->as_string(), " Best storm shots ");
    // A refused proposal takes no number.
    selects.insert("payload", "x");
    // Only the payload differs from the accepted proposal above, so it alone causes the refusal.
    EXPECT_EQ(failure("agent.propose_selects", selects),
              "invalid_params: payload must be an object");
    json::Value second = data("agent.propose_review_queue",
                              json::Object{{"title", "Queue"},
                                           {"description", "D"},
                                           {"sourceQuery", "q"},
                                           {"targetKind", "video"},
                                           {"targetIds", json::Array{"vid-alps-hike"}}});
    // Number 2 and not 3: the refused call in between used none. The count is also shared by
    // proposals of different types.
    EXPECT_EQ(second.find("proposalId")->as_string(), "proposal-2");

    json::Value context = data("agent.get_library_context", json::Object{});
    // Both proposals wait for approval, so both are counted. The refused one must not appear here,
    // and the newest comes first in the list below.
    EXPECT_EQ(context.find("pendingProposals")->as_u64(), 2u);
    EXPECT_EQ(ids_of(*context.find("recentProposals"), "proposalId"),
              (std::vector<std::string>{"proposal-2", "proposal-1"}));
}

// The layers are different versions of the same speech, and may split it into different segments
// as well as word it differently.
TEST_F(DemoDaemon, TranscriptLayersAndStates) {
    auto transcript = [&](const char* video, const char* layer) {
        return data("db.get_video_transcript", json::Object{{"videoId", video}, {"layer", layer}});
    };
    json::Value raw = transcript("vid-marta-interview", "raw");
    json::Value clean = transcript("vid-marta-interview", "clean");
    json::Value search = transcript("vid-marta-interview", "search");
    // The third segment in two versions: the clean layer has punctuation and capitals and leaves
    // out the filler "you know", which the raw layer keeps.
    EXPECT_EQ(clean.find("segments")->as_array()[2].find("text")->as_string(),
              "The storms. They come later in the year now, and they hit harder.");
    EXPECT_EQ(raw.find("segments")->as_array()[2].find("text")->as_string(),
              "the you know storms they come later in the year now and they hit harder");
    // The raw layer has 9 segments where the search layer has 5, so a segment index from one layer
    // cannot be used in another.
    EXPECT_EQ(raw.find("segmentCount")->as_u64(), 9u);
    EXPECT_EQ(search.find("segmentCount")->as_u64(), 5u);
    EXPECT_EQ(search.find("status")->as_string(), "ready");
    // Not transcribed yet: no segments, and the state says why.
    EXPECT_EQ(
        json::to_compact(transcript("vid-storm-night", "search")),
        R"({"language":"en","layer":"search","segmentCount":0,"segments":[],"status":"pending","videoId":"vid-storm-night"})");
}

TEST_F(DemoDaemon, InspectionsGatherEvidence) {
    json::Value video = data("agent.inspect_video", json::Object{{"videoId", "vid-fish-market"},
                                                                 {"transcriptLayer", "raw"},
                                                                 {"momentsLimit", 2}});
    // total covers the whole video, while momentsLimit 2 cuts only the items, here to two of
    // three.
    EXPECT_EQ(video.find("moments")->find("total")->as_u64(), 3u);
    EXPECT_EQ(ids_of(*video.find("moments")->find("items"), "id"),
              (std::vector<std::string>{"mom-market-1", "mom-market-2"}));
    EXPECT_EQ(video.find("transcript")->find("layer")->as_string(), "raw");
    // The whole array is compared, so the order counts: first what is missing from the indexing,
    // then the offline source.
    const std::string warnings =
        R"(["people detection is pending for this video; related evidence is incomplete","source 'Harbor camera cards' is offline; the original media cannot be played"])";
    EXPECT_EQ(json::to_compact(*video.find("warnings")), warnings);

    json::Value by_id = data("agent.inspect_moment", json::Object{{"momentId", "mom-marta-2"},
                                                                  {"videoId", nullptr},
                                                                  {"startTime", nullptr},
                                                                  {"endTime", nullptr}});
    // Only the moment id was given, the other three being null, so the video and the range are
    // taken from the moment itself.
    EXPECT_EQ(json::to_compact(*by_id.find("range")), R"({"endTime":27.6,"startTime":20.1})");
    // With no layer asked for, the segments come from the clean layer, as their ids show.
    EXPECT_EQ(ids_of(*by_id.find("transcript")->find("segments"), "id"),
              std::vector<std::string>{"vid-marta-interview-clean-4"});
    // Moments within half a minute of either end, by start time.
    EXPECT_EQ(
        ids_of(*by_id.find("nearbyMoments"), "id"),
        (std::vector<std::string>{"mom-marta-4", "mom-marta-1", "mom-marta-5", "mom-marta-3"}));
    // mom-marta-2 overlaps its own range, so an empty list also shows that the inspected moment is
    // left out. It is missing from the nearby ones for the same reason.
    EXPECT_TRUE(by_id.find("overlappingMoments")->as_array().empty());

    // A range past the end is cut at the end of the video.
    json::Value range = data("agent.inspect_moment", json::Object{{"momentId", nullptr},
                                                                  {"videoId", "vid-alps-hike"},
                                                                  {"startTime", 30.0},
                                                                  {"endTime", 99.0}});
    // The video is 42.0 seconds long, so an end of 99.0 becomes 42.0 while the start stays at
    // 30.0. Only a start at or past the end is refused, as the parameter cases show for 42.0.
    EXPECT_EQ(json::to_compact(*range.find("range")), R"({"endTime":42.0,"startTime":30.0})");
    // Asked by range, the reply names no moment, even though two moments overlap the range; they
    // are listed as overlapping instead.
    EXPECT_TRUE(range.find("moment")->is_null());
    EXPECT_EQ(ids_of(*range.find("overlappingMoments"), "id"),
              (std::vector<std::string>{"mom-alps-3", "mom-alps-4"}));
    EXPECT_EQ(ids_of(*range.find("transcript")->find("segments"), "id"),
              (std::vector<std::string>{"vid-alps-hike-clean-5", "vid-alps-hike-clean-6"}));
}

}  // namespace
}  // namespace kavra::demo
