/*
 * Tests loading a demo library from a file or from text, and the word splitting and matching used
 * for search. The shipped file is checked for content and consistency, while a small library built
 * in code shows which defaults the loader fills in. That same small library is rebuilt for each
 * fault case, spoiled in one place, serialised and loaded again, and the exact error text is
 * compared. The word tests at the end need no library.
 */
#include "demo_daemon/library.hpp"
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kavra::demo {
namespace {

// The counts below describe the file at KAVRA_DEMO_LIBRARY, so adding or removing a workspace,
// source or video there means changing them here too.
TEST(DemoLibrary, ShippedLibraryHasTheSampleContent) {
    auto library = load_library_file(KAVRA_DEMO_LIBRARY);
    // This has to be an ASSERT: the lines below dereference the result, which holds no library
    // after an error.
    ASSERT_TRUE(library.has_value()) << library.error();
    EXPECT_EQ(library->workspaces.size(), 2u);
    EXPECT_EQ(library->sources.size(), 3u);
    EXPECT_EQ(library->videos.size(), 6u);
    EXPECT_FALSE(library->tasks.empty());
    // The starting workspace must be one that the library can find by its id.
    EXPECT_EQ(library->find_workspace(library->initial_workspace_id)->id,
              library->initial_workspace_id);

    // A set, so a bucket used by many moments counts once towards the variety checked at the end.
    std::set<std::string> buckets;
    std::size_t transcribed = 0;
    for (const Video& v : library->videos) {
        for (const Moment& m : v.moments) {
            buckets.insert(m.bucket);
            // A moment may end exactly at the end of the video, but not after it.
            EXPECT_LE(m.end, v.duration) << m.id;
        }
        // Starts true and turns false at the first empty layer, so layers with 4, 0 and 4 segments
        // count as not transcribed.
        bool all_layers = true;
        for (const auto& layer : v.transcripts) {
            all_layers = all_layers && !layer.empty();
            for (const Segment& s : layer) EXPECT_LE(s.end, v.duration) << v.id;
        }
        // Counts the videos with text in every layer; at least five of the six must have it.
        transcribed += all_layers ? 1 : 0;
        // A transcribed video has its text in every layer; one that is not has none.
        EXPECT_EQ(all_layers, v.index_state[TRANSCRIPT_INDEX] == READY) << v.id;
    }
    EXPECT_GE(transcribed, 5u);
    EXPECT_GE(buckets.size(), 4u);
    // Both workspaces hold videos, so switching between them changes what is served.
    for (const Workspace& w : library->workspaces) {
        // Counts the videos by comparing workspace ids, so the check does not lean on any count
        // the library keeps itself.
        std::size_t n = 0;
        for (const Video& v : library->videos) n += v.workspace_id == w.id ? 1 : 0;
        EXPECT_GT(n, 0u) << w.id;
    }
}

// The smallest library the loader takes, for the fault cases to spoil one member of.
json::Object minimal_library() {
    // The start is deliberately the integer 0 while the end is 2.5: the test of defaults checks
    // that the loader turns it into 0.0.
    json::Object segment{{"start", 0}, {"end", 2.5}, {"text", "Hello there"}};
    json::Object moment{{"id", "m1"},       {"bucket", "quote"}, {"modality", "spoken"},
                        {"startTime", 0.0}, {"endTime", 2.5},    {"label", "Hello"}};
    // Language, indexing and the other two transcript layers are left out on purpose, so that the
    // loader has to supply them.
    json::Object video{
        {"id", "v1"},
        {"workspaceId", "w1"},
        {"sourceId", "s1"},
        {"title", "First"},
        {"durationSeconds", 10},
        {"transcripts", json::Object{{"raw", json::Array{segment}}}},
        {"moments", json::Array{moment}},
    };
    // The second workspace and its source s2 hold no video. They are there so that a fault case
    // can point the video at a source of the wrong workspace. No activeWorkspaceId is given
    // either.
    return json::Object{
        {"workspaces", json::Array{json::Object{{"id", "w1"}, {"name", "One"}},
                                   json::Object{{"id", "w2"}, {"name", "Two"}}}},
        {"sources", json::Array{json::Object{{"id", "s1"}, {"workspaceId", "w1"}, {"name", "S"}},
                                json::Object{{"id", "s2"}, {"workspaceId", "w2"}, {"name", "T"}}}},
        {"videos", json::Array{video}},
    };
}

// Returns a reference into lib, so changes made through it alter the library itself. The library
// must still have its "videos" array with a first entry that is an object.
json::Object& video0(json::Object& lib) { return lib.find("videos")->as_array()[0].as_object(); }

// Goes through text and back, so the loader sees what it would read from a file.
TEST(DemoLibrary, MinimalLibraryLoadsWithDefaults) {
    auto library = load_library(json::to_compact(minimal_library()));
    ASSERT_TRUE(library.has_value()) << library.error();
    // With no activeWorkspaceId in the input, the first workspace listed becomes the initial one.
    EXPECT_EQ(library->initial_workspace_id, "w1");
    const Video& v = library->videos[0];
    EXPECT_EQ(v.language, "en");
    // An integer time in the file is served as floating-point seconds.
    EXPECT_EQ(json::to_compact(v.transcripts[0][0].record),
              R"({"end":2.5,"start":0.0,"text":"Hello there"})");
    // All three kinds of indexing default to ready, even though only the raw layer has text.
    EXPECT_EQ(json::to_compact(*v.metadata.find("indexing")),
              R"({"faces":"ready","transcript":"ready","visual":"ready"})");
    // The metadata counts segments per layer: one raw segment, and 0 for the layers that were not
    // given.
    EXPECT_EQ(json::to_compact(*v.metadata.find("transcriptSegments")),
              R"({"clean":0,"raw":1,"search":0})");
    // The metadata carries the segment counts but not the transcripts themselves.
    EXPECT_EQ(v.metadata.find("transcripts"), nullptr);
    // The input moment has no videoId; the loader adds the id of the video that holds it.
    EXPECT_EQ(v.moments[0].record.find("videoId")->as_string(), "v1");
}

// Each error must give the path to the faulty member, with array indexes, and often the offending
// value, so that someone editing a library file can find the spot.
TEST(DemoLibrary, FaultsNameTheMember) {
    struct Case {
        // Changes a valid library in place so that it breaks one rule.
        std::function<void(json::Object&)> spoil;
        std::string error;
    };
    // The case that renames the only video to s1 clashes with the source of that id, so a video's
    // id must also differ from the ids of sources.
    const std::vector<Case> cases = {
        {[](json::Object& l) { l.insert("workspaces", json::Array{}); },
         "workspaces must not be empty"},
        {[](json::Object& l) {
             // Replaces the whole library, so that workspaces is absent rather than empty; the two
             // give different messages.
             l = json::Object{{"sources", json::Array{}}};
         },
         "workspaces is required"},
        {[](json::Object& l) { l.insert("activeWorkspaceId", "w9"); },
         "activeWorkspaceId names an unknown workspace: w9"},
        {[](json::Object& l) { video0(l).insert("sourceId", "nope"); },
         "videos[0].sourceId names an unknown source: nope"},
        {[](json::Object& l) { video0(l).insert("sourceId", "s2"); },
         "videos[0].sourceId names a source of another workspace: s2"},
        {[](json::Object& l) { video0(l).insert("title", ""); },
         "videos[0].title must not be empty"},
        {[](json::Object& l) { video0(l).insert("durationSeconds", "long"); },
         "videos[0].durationSeconds must be a number"},
        {[](json::Object& l) { video0(l).insert("id", "s1"); }, "duplicate video id: s1"},
        {[](json::Object& l) {
             // The layer name is refused even though its array is empty.
             video0(l).insert("transcripts", json::Object{{"fancy", json::Array{}}});
         },
         "videos[0].transcripts has an unknown layer: fancy"},
        {[](json::Object& l) {
             // The end of 1.0 lies before the start of 3.0. The message names the clean layer and
             // index 0, where the segment stands.
             video0(l).insert(
                 "transcripts",
                 json::Object{{"clean", json::Array{json::Object{
                                            {"start", 3.0}, {"end", 1.0}, {"text", "x"}}}}});
         },
         "videos[0].transcripts.clean[0].end must not be before start"},
        {[](json::Object& l) {
             video0(l).find("moments")->as_array()[0].as_object().insert("modality", "smell");
         },
         "videos[0].moments[0].modality must be spoken, visual or people (got 'smell')"},
        {[](json::Object& l) {
             video0(l).find("moments")->as_array()[0].as_object().insert("people", json::Array{1});
         },
         "videos[0].moments[0].people[0] must be a string"},
        {[](json::Object& l) {
             video0(l).insert("indexing", json::Object{{"faces", "done"}});
         },
         "videos[0].indexing.faces must be ready, pending or failed (got 'done')"},
        {[](json::Object& l) {
             // Only w1 and w2 exist, so w3 cannot be resolved.
             l.insert("backgroundTasks",
                      json::Array{json::Object{{"id", "t1"}, {"workspaceId", "w3"}}});
         },
         "backgroundTasks[0].workspaceId names an unknown workspace: w3"},
    };
    for (const Case& c : cases) {
        // A fresh library for each case keeps one fault from hiding or causing the next.
        json::Object lib = minimal_library();
        c.spoil(lib);
        auto loaded = load_library(json::to_compact(lib));
        ASSERT_FALSE(loaded.has_value()) << c.error;
        EXPECT_EQ(loaded.error(), c.error);
    }
    // Valid JSON of the wrong kind and text that is not JSON get different messages.
    EXPECT_EQ(load_library("[1]").error(), "the library must be an object");
    // Only the prefix is compared, because the rest is the JSON parser's own wording.
    EXPECT_TRUE(load_library("{").error().starts_with("not JSON: "));
}

TEST(DemoLibrary, MissingFileNamesThePath) {
    auto loaded = load_library_file("/nonexistent/library.json");
    ASSERT_FALSE(loaded.has_value());
    // The path comes first, followed by the system's wording for a missing file.
    EXPECT_EQ(loaded.error(), "/nonexistent/library.json: No such file or directory");
}

TEST(DemoLibrary, WordsForSearch) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // The cases fix the splitting rules. Punctuation separates words, including the apostrophe,
    // the long dash, guillemets and the Japanese comma and full stop, so "it's" gives "it" and
    // "s". Only ASCII letters are lowered: the capital accented E in the café case stays as it is.
    // Digits stay inside words, and text made only of spaces gives no words.
    const std::vector<Case> cases = {
        {"Storms, at the BREAKWATER!", {"storms", "at", "the", "breakwater"}},
        {"it's 6am", {"it", "s", "6am"}},
        {"Night walk in Kyoto \u2014 Gion lanterns",
         {"night", "walk", "in", "kyoto", "gion", "lanterns"}},
        {"\u3053\u3093\u3070\u3093\u306f\u3001\u3044\u3089\u3063\u3057\u3083\u3044\u307e\u305b"
         "\u3002",
         {"\u3053\u3093\u3070\u3093\u306f", "\u3044\u3089\u3063\u3057\u3083\u3044\u307e\u305b"}},
        {"Caf\u00c9 \u00bbcr\u00e8me\u00ab", {"caf\u00c9", "cr\u00e8me"}},
        {"  ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
    // A trailing "s" may be on either side, so singular and plural match both ways, but a shared
    // beginning is not enough: "storm" does not match "stormy".
    EXPECT_TRUE(words_match("storm", "storms"));
    EXPECT_TRUE(words_match("storms", "storm"));
    EXPECT_FALSE(words_match("storm", "stormy"));
}

}  // namespace
}  // namespace kavra::demo
