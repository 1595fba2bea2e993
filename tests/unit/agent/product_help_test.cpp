/*
 * Checks the built-in help catalogue through its two entry points, the list of summaries and the
 * lookup by id, and through the JSON forms made from their results. The tests share no state, but
 * several rely on fixed positions in the catalogue, such as 4 for "faces" and 9 for "export".
 * Adding, removing or moving a topic therefore means updating the id list, these indexes and the
 * golden file together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/product_help.hpp"
#include "agent_test_support.hpp"
#include "json/write.hpp"

namespace kavra::agent {
namespace {

namespace json = kavra::json;

// Keeps the order in which the object yields its members, so comparing the result with a list
// checks order as well as presence. The names are views: keep the value alive while the result is
// in use.
std::vector<std::string_view> member_names(const json::Value& value) {
    std::vector<std::string_view> names;
    for (const json::Member& m : value.as_object()) names.push_back(m.name);
    return names;
}

TEST(ProductHelp, ListsTheTwelveTopicsInCatalogueOrder) {
    const std::vector<std::string_view> ids = {
        "overview", "library", "search",  "search-readiness", "faces",    "selects",
        "montage",  "intake",  "health",  "export",           "settings", "support",
    };
    std::vector<ProductHelpTopicSummary> summaries = list_product_help_topics();
    // Stops the test on a wrong count, because the loop below indexes the summaries by the
    // positions of the expected ids.
    ASSERT_EQ(summaries.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(summaries[i].id, ids[i]);
    EXPECT_EQ(summaries.front().title, "Using Kavra");
    // Index 4 is "faces": a topic's title need not resemble its id.
    EXPECT_EQ(summaries[4].title, "People help");
}

// A null title means that the id must not be found. The refused ids cover changed case,
// surrounding spaces, a prefix, words from titles ("people" for "faces") and a whole title.
TEST(ProductHelp, LookupIsExactAndCaseSensitive) {
    struct Lookup {
        std::string_view id;
        std::optional<std::string_view> title;
    };
    const std::vector<Lookup> lookups = {
        {"search", "Search help"},
        {"search-readiness", "Search Readiness help"},
        {"faces", "People help"},
        {"montage", "Sequences help"},
        {"intake", "Import help"},
        {"support", "Support help"},
        {"Search", std::nullopt},
        {" search", std::nullopt},
        {"search ", std::nullopt},
        {"searc", std::nullopt},
        {"people", std::nullopt},
        {"sequences", std::nullopt},
        {"import", std::nullopt},
        {"Using Kavra", std::nullopt},
        {"", std::nullopt},
        {std::string_view("search\0", 7), std::nullopt},
    };
    for (const Lookup& l : lookups) {
        std::optional<ProductHelpTopic> topic = get_product_help_topic(l.id);
        // Once both sides agree on presence, a found topic implies an expected title, so reading
        // *l.title below is valid.
        ASSERT_EQ(topic.has_value(), l.title.has_value()) << "'" << l.id << "'";
        if (topic) {
            EXPECT_EQ(topic->title, *l.title);
        }
    }
}

TEST(ProductHelp, SearchReadinessIsTheLargestTopic) {
    std::optional<ProductHelpTopic> topic = get_product_help_topic("search-readiness");
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->keywords.size(), 7u);
    EXPECT_EQ(topic->sections.size(), 3u);
    EXPECT_EQ(topic->sections[2].title, "Fixing gaps");
    EXPECT_EQ(topic->suggested_assistant_checks.size(), 3u);
    EXPECT_EQ(topic->related_topic_ids.size(), 4u);
    // The last related id is checked by position, so reordering the related topics fails here even
    // if their number stays 4.
    EXPECT_EQ(topic->related_topic_ids.back(), "support");
}

TEST(ProductHelp, EveryRelatedIdNamesAnotherTopic) {
    for (const ProductHelpTopicSummary& summary : list_product_help_topics()) {
        std::optional<ProductHelpTopic> topic = get_product_help_topic(summary.id);
        ASSERT_TRUE(topic) << summary.id;
        for (std::string_view related : topic->related_topic_ids) {
            EXPECT_NE(related, topic->id);
            // The related id goes back through the same exact lookup, so a misspelt or wrongly
            // cased one yields no topic and is reported with its source.
            EXPECT_TRUE(get_product_help_topic(related)) << summary.id << " -> " << related;
        }
    }
}

// Every text of every topic, byte for byte, one compact topic per line in catalogue
// order. The fixture holds the product's help catalogue as users read it: a change to any
// title, section, keyword or related topic shows up here.
TEST(ProductHelp, TopicsMatchGoldenFile) {
    std::string lines;
    for (const ProductHelpTopicSummary& summary : list_product_help_topics()) {
        std::optional<ProductHelpTopic> topic = get_product_help_topic(summary.id);
        ASSERT_TRUE(topic);
        // The line feed follows each topic, the last included, so the fixture must end with one
        // too.
        lines += json::to_compact(help_topic_json(*topic)) + "\n";
    }
    EXPECT_EQ(lines, test_support::read_fixture("help_topics.golden.jsonl"));
}

TEST(ProductHelp, JsonFormsHaveExactlyTheirMembers) {
    std::optional<ProductHelpTopic> overview = get_product_help_topic("overview");
    ASSERT_TRUE(overview);
    json::Value topic = help_topic_json(*overview);
    // The expected names are in alphabetical order, the order in which the JSON object is walked.
    EXPECT_EQ(member_names(topic),
              (std::vector<std::string_view>{"description", "id", "keywords", "relatedTopicIds",
                                             "sections", "suggestedAssistantChecks", "title"}));
    const json::Array& sections = topic.find("sections")->as_array();
    ASSERT_EQ(sections.size(), 2u);
    for (const json::Value& section : sections)
        EXPECT_EQ(member_names(section), (std::vector<std::string_view>{"body", "title"}));

    // The summary form carries four members and leaves out the sections, related ids and suggested
    // checks. Its keywords stay in catalogue order, "people" before "faces", while the member
    // names are sorted.
    EXPECT_EQ(json::to_compact(help_topic_summary_json(list_product_help_topics()[4])),
              R"({"description":"People groups detected faces and appearances so you can review )"
              R"(who appears across the library.","id":"faces","keywords":["people","faces",)"
              R"("appearances","profiles","privacy"],"title":"People help"})");
}

// A topic handed out refers to the catalogue's own texts; nothing is copied.
TEST(ProductHelp, TopicsReferToTheCatalogueTexts) {
    std::optional<ProductHelpTopic> a = get_product_help_topic("export");
    std::optional<ProductHelpTopic> b = get_product_help_topic("export");
    ASSERT_TRUE(a && b);
    // Comparing addresses rather than characters is the point: two equal copies would pass a text
    // comparison but have different data pointers.
    EXPECT_EQ(a->title.data(), b->title.data());
    EXPECT_EQ(a->sections.data(), b->sections.data());
    // Index 9 is "export", so the summary and the full topic must share one keyword array.
    EXPECT_EQ(a->keywords.data(), list_product_help_topics()[9].keywords.data());
}

}  // namespace
}  // namespace kavra::agent
