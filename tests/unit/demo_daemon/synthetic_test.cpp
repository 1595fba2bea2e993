/*
 * Tests the generated transcript of a chosen size and the daemon's shortcut that serves it from
 * text serialised in advance. The fixture loads the shipped library, adds the synthetic video to
 * it and gives both to a daemon, and the tests then compare shortcut replies with those made the
 * ordinary way. Further tests check that faults and other videos bypass the shortcut and that the
 * synthetic video does not show up in searches or workspace counts. The last group works on the
 * generator without a daemon.
 */
#include "demo_daemon/synthetic.hpp"

#include <gtest/gtest.h>

#include <string>

#include "demo_daemon/daemon.hpp"
#include "helpers.hpp"
#include "json/write.hpp"

namespace kavra::demo {
namespace {

using testing::expect_reply_record;
using testing::parse_or_fail;
using testing::request;

// The size asked for; the first test allows the serialised data to exceed it by less than 1000
// bytes.
constexpr std::size_t TARGET_BYTES = 200'000;

// Gives each test its own daemon, so nothing a test does to one carries over to the next.
class SyntheticDaemon : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so the tests can use daemon_
    // without checking it.
    void SetUp() override {
        auto library = load_library_file(KAVRA_DEMO_LIBRARY);
        ASSERT_TRUE(library.has_value()) << library.error();
        SyntheticTranscript synthetic = make_synthetic_transcript(TARGET_BYTES);
        // The video must be added before the two moves below, since this call needs both the
        // library and the transcript intact.
        ASSERT_TRUE(add_synthetic_video(*library, synthetic).has_value());
        daemon_.emplace(std::move(*library), std::move(synthetic));
    }
    // Optional because the daemon can only be built once the library has loaded, which is after
    // the fixture's constructor has run.
    std::optional<Daemon> daemon_;
};

// The largest unsigned 64-bit value, 2^64 - 1, serves as the id: it would not survive a trip
// through a signed integer or a double.
TEST_F(SyntheticDaemon, SplicedReplyIsTheCanonicalReply) {
    const std::uint64_t id = 18446744073709551615ULL;
    for (const char* layer : {"raw", "clean", "search"}) {
        Answer a =
            daemon_->answer(request(id, "db.get_video_transcript",
                                    json::Object{{"videoId", "synthetic"}, {"layer", layer}}));
        // A wrong status ends the whole test, leaving the remaining layers untried.
        ASSERT_EQ(a.status, 200);
        // A filled middle is the sign that the shortcut was taken. Without this check the test
        // could pass on ordinary replies alone.
        EXPECT_FALSE(a.middle.empty()) << "the pre-serialised text is not used";
        const std::string body = a.body();
        // Parsing and writing again gives the canonical form, so the spliced text must already
        // have its names in order, its numbers in the writer's format and no extra spaces.
        json::Value reply = expect_reply_record(body, id);
        // Byte for byte what the JSON writer makes of the same reply.
        EXPECT_EQ(json::to_compact(reply), body);
        // And the same data as the method gives without the shortcut.
        auto direct = daemon_->call("db.get_video_transcript",
                                    json::Object{{"videoId", "synthetic"}, {"layer", layer}});
        ASSERT_TRUE(direct.has_value());
        EXPECT_EQ(*reply.find("data"), *direct);
        const json::Value& data = *reply.find("data");
        EXPECT_EQ(data.find("layer")->as_string(), layer);
        // The count is stored beside the segments, so it could drift from the array if the two
        // were built separately.
        EXPECT_EQ(data.find("segmentCount")->as_u64(), data.find("segments")->as_array().size());
        // With the next line this puts the data between 200,000 and 200,999 bytes: never under the
        // target, and over it by a small remainder at most.
        EXPECT_GE(json::to_compact(data).size(), TARGET_BYTES);
        EXPECT_LT(json::to_compact(data).size(), TARGET_BYTES + 1000);
    }
}

TEST_F(SyntheticDaemon, SegmentsAreOrderedAndHoldEveryKindOfText) {
    json::Value data = *daemon_->call("db.get_video_transcript",
                                      json::Object{{"videoId", "synthetic"}, {"layer", "search"}});
    // Starting from 0 also rules out a negative start in the first segment.
    double last_end = 0.0;
    bool quote = false, backslash = false, control = false, non_ascii = false;
    for (const json::Value& s : data.find("segments")->as_array()) {
        const double start = s.find("start")->as_double();
        const double end = s.find("end")->as_double();
        // Gaps between segments are allowed and overlaps are not: a segment may start exactly
        // where the last one ended.
        EXPECT_GE(start, last_end);
        EXPECT_GT(end, start);
        last_end = end;
        const double confidence = s.find("confidence")->as_double();
        EXPECT_TRUE(confidence >= 0.5 && confidence < 1.0);
        const std::string& text = s.find("text")->as_string();
        // The flags gather over the whole transcript, so each kind of character has to turn up in
        // some segment, not in all of them.
        quote = quote || text.find('"') != std::string::npos;
        backslash = backslash || text.find('\\') != std::string::npos;
        // Either a line feed or the byte 0x1f is enough. Both have to be escaped in JSON, as do
        // the quote and the backslash.
        control = control || text.find('\n') != std::string::npos ||
                  text.find('\x1f') != std::string::npos;
        // Plain char may be signed, in which case a UTF-8 byte such as 0xC3 is negative and would
        // never compare as at least 0x80 without the cast.
        for (char c : text) non_ascii = non_ascii || static_cast<unsigned char>(c) >= 0x80;
    }
    EXPECT_TRUE(quote && backslash && control && non_ascii);
    // The video's metadata agrees with its transcript.
    json::Value video = *daemon_->call("db.get_video", json::Object{{"videoId", "synthetic"}});
    // Compared exactly: the duration is the end of the last segment, with no rounding or margin.
    EXPECT_EQ(video.find("durationSeconds")->as_double(), last_end);
    // The count for raw is compared with the search data, which holds because the synthetic layers
    // have equally many segments.
    EXPECT_EQ(*video.find("transcriptSegments")->find("raw"), *data.find("segmentCount"));
}

TEST_F(SyntheticDaemon, ShortcutLeavesFaultsToTheMethod) {
    // A bad layer is refused as for any video; another video is served as usual.
    Answer bad = daemon_->answer(request(
        3, "db.get_video_transcript", json::Object{{"videoId", "synthetic"}, {"layer", "fancy"}}));
    // An empty middle shows that the request went to the ordinary method, which words the refusal.
    EXPECT_TRUE(bad.middle.empty());
    // The raw string needs its own delimiter j, since the message contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    const std::string refused =
        R"j({"data":{"code":"invalid_params","message":"layer must be raw, clean, or search (got 'fancy')"},"id":3,"ok":false})j";
    EXPECT_EQ(bad.body(), refused);
    Answer other =
        daemon_->answer(request(4, "db.get_video_transcript",
                                json::Object{{"videoId", "vid-alps-hike"}, {"layer", "raw"}}));
    EXPECT_TRUE(other.middle.empty());
    EXPECT_TRUE(expect_reply_record(other.body(), 4).find("ok")->as_bool());
    // Another method naming the synthetic video takes the normal road.
    Answer meta =
        daemon_->answer(request(5, "db.get_video", json::Object{{"videoId", "synthetic"}}));
    // The shortcut depends on the method as well as on the video id.
    EXPECT_TRUE(meta.middle.empty());
}

TEST_F(SyntheticDaemon, SyntheticVideoStaysOutOfWorkspaces) {
    // Calls the method directly, with no request record or reply text in between.
    auto search = daemon_->call(
        "search.search_videos",
        json::Object{{"options", json::Object{{"query", "synthetic benchmark transcript"}}}});
    ASSERT_TRUE(search.has_value());
    // Nothing at all matches, so the synthetic video is not offered either.
    EXPECT_EQ(search->find("total")->as_u64(), 0u);
    auto workspaces = daemon_->call("app.list_workspaces", json::Object{});
    ASSERT_TRUE(workspaces.has_value());
    for (const json::Value& w : workspaces->as_array()) {
        // The counts add up to the six shipped videos, 4 and 2. If the synthetic video belonged to
        // a workspace, one count would be higher by one.
        EXPECT_EQ(w.find("videoCount")->as_u64(),
                  w.find("id")->as_string() == "ws-harbor" ? 4u : 2u);
    }
    // A time range reads the segments it overlaps out of the pre-serialised text.
    auto range = daemon_->call("agent.inspect_moment", json::Object{{"momentId", nullptr},
                                                                    {"videoId", "synthetic"},
                                                                    {"startTime", 60.0},
                                                                    {"endTime", 90.0}});
    ASSERT_TRUE(range.has_value());
    const json::Array& segments = range->find("transcript")->find("segments")->as_array();
    // Without this an empty result would pass the loop below untested.
    ASSERT_FALSE(segments.empty());
    for (const json::Value& s : segments) {
        // Overlap is strict at both ends: a segment from 58 to 61 seconds belongs in the range 60
        // to 90, one from 50 to 60 does not.
        EXPECT_LT(s.find("start")->as_double(), 90.0);
        EXPECT_GT(s.find("end")->as_double(), 60.0);
    }
}

// The size alone decides the text, so repeated runs work on the same bytes; a clock or an unseeded
// random source in the generator would break this.
TEST(SyntheticTranscript, SameSizeSameText) {
    SyntheticTranscript a = make_synthetic_transcript(5'000);
    SyntheticTranscript b = make_synthetic_transcript(5'000);
    EXPECT_EQ(a.tail(), b.tail());
    EXPECT_GE(a.tail().size(), 5'000u);
    // The smallest size still gives one segment.
    EXPECT_EQ(make_synthetic_transcript(0).segment_count(), 1u);
    // Each span covers exactly one segment's text.
    for (std::size_t i = 0; i < a.segment_count(); ++i) {
        // The segment comes back as a parsed value, and writing it again must give the very bytes
        // that its span marks out in the buffer. An offset or length wrong by one would show here.
        json::Value s = a.segment(i);
        EXPECT_EQ(s.find("start")->as_double(), a.spans[i].start);
        EXPECT_EQ(json::to_compact(s), a.buffer.substr(a.spans[i].offset, a.spans[i].length));
    }
}

// The optional extras must fit in without upsetting the size target, the canonical form or the
// spans.
TEST(SyntheticTranscript, ExtrasAddWordTimesAndAnEmbedding) {
    SyntheticTranscript rich =
        make_synthetic_transcript(20'000, {.word_times = true, .embedding_size = 4});
    const std::string text = rich.data_text("search");
    EXPECT_GE(text.size(), 20'000u);
    EXPECT_EQ(json::to_compact(parse_or_fail(text)), text);
    // More than one segment is needed for the span checks to mean anything beyond the first
    // offset.
    ASSERT_GT(rich.segment_count(), 1u);
    for (std::size_t i = 0; i < rich.segment_count(); ++i) {
        json::Value s = rich.segment(i);
        EXPECT_EQ(json::to_compact(s), rich.buffer.substr(rich.spans[i].offset, rich.spans[i].length));
        const json::Array& embedding = s.find("embedding")->as_array();
        ASSERT_EQ(embedding.size(), 4u);
        for (const json::Value& x : embedding) {
            // The range is half open: -1 may occur, 1 may not.
            EXPECT_TRUE(x.to_double() >= -1.0 && x.to_double() < 1.0) << json::to_compact(x);
        }
        // The words spell the text and share its time without gaps.
        const json::Array& words = s.find("words")->as_array();
        ASSERT_FALSE(words.empty());
        std::string spelled;
        // Holds the time where the next word has to begin; it starts at the segment's start and
        // moves to each word's end.
        double at = s.find("start")->as_double();
        for (const json::Value& w : words) {
            const json::Array& entry = w.as_array();
            // An entry is an array of start, end and word, in that order.
            ASSERT_EQ(entry.size(), 3u);
            // Exact equality is intended: a word starts at the very number where the previous one
            // ended. A word of zero length is accepted by the next check.
            EXPECT_EQ(entry[0].to_double(), at);
            EXPECT_GE(entry[1].to_double(), entry[0].to_double());
            at = entry[1].to_double();
            // Words are joined by single spaces, with none before the first, to rebuild the
            // segment's text.
            spelled += (spelled.empty() ? "" : " ") + entry[2].as_string();
        }
        // After the loop, at is the end of the last word, which must close the segment exactly.
        EXPECT_EQ(at, s.find("end")->as_double());
        EXPECT_EQ(spelled, s.find("text")->as_string());
    }
    // The daemon's transcript carries neither.
    json::Value plain = make_synthetic_transcript(1000).segment(0);
    // Without the options the two members are absent altogether, not empty or null.
    EXPECT_EQ(plain.find("words"), nullptr);
    EXPECT_EQ(plain.find("embedding"), nullptr);
}

TEST(SyntheticTranscript, IdTakenByTheLibraryIsRefused) {
    auto library = load_library_file(KAVRA_DEMO_LIBRARY);
    ASSERT_TRUE(library.has_value());
    SyntheticTranscript synthetic = make_synthetic_transcript(1000);
    // The first addition has to succeed, as it is what takes the id that the second one then
    // collides with.
    ASSERT_TRUE(add_synthetic_video(*library, synthetic).has_value());
    auto again = add_synthetic_video(*library, synthetic);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "the library already has a video with the id synthetic");
}

}  // namespace
}  // namespace kavra::demo
