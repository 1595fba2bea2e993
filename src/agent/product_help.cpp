// The help topic catalogue. Each topic is written as one block; the lists are padded
// to a fixed capacity and handed out as spans over their filled part.
#include "agent/product_help.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kavra::agent {

namespace json = kavra::json;

namespace {

// The written form of one topic, with fixed-size arrays so that the whole catalogue is one
// constant without allocation. Places a topic leaves unused are empty string views, and filled()
// takes the first empty one as the end of a list. "search-readiness" uses every capacity in full:
// seven keywords, three sections, three checks and four related ids. A list with more entries than
// its array holds does not compile, so enlarge the array first.
struct TopicText {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    std::string_view keywords[7];
    ProductHelpSection sections[3];
    std::string_view suggested_assistant_checks[3];
    std::string_view related_topic_ids[4];
};

// The ids "faces", "montage" and "intake" differ from the words of their titles
// (People, Sequences, Import); agents and the tool schema know them by these ids.
constexpr TopicText TOPIC_TEXTS[] = {
    {
        .id = "overview",
        .title = "Using Kavra",
        .description = "Import footage, prepare searchable signals, find moments, review "
                       "selects, and export handoff packages.",
        .keywords = {"start", "workflow", "overview", "using kavra"},
        .sections =
            {
                {"What Kavra is doing",
                 "Kavra keeps the library local, analyzes footage with local runtimes when "
                 "available, and exposes the results through search, people, selects, and "
                 "export workflows."},
                {"Where to start",
                 "Add a source, let analysis finish, then use Search Readiness or Health when "
                 "results look incomplete."},
            },
        .suggested_assistant_checks =
            {
                "I can check whether Kavra is ready.",
                "I can check whether the library has missing analysis coverage.",
            },
        .related_topic_ids = {"library", "search-readiness", "health"},
    },
    {
        .id = "library",
        .title = "Library help",
        .description = "Library is the source of truth for imported videos, collections, "
                       "metadata, and playable media.",
        .keywords = {"library", "organize", "source", "collections", "make searchable"},
        .sections =
            {
                {"Organize footage",
                 "Use sources, filters, and collections to keep large archives scannable "
                 "without moving original files."},
                {"Make videos searchable",
                 "Search improves after transcripts, scenes, thumbnails, and people signals "
                 "finish processing."},
            },
        .suggested_assistant_checks =
            {
                "I can list the media sources Kavra is watching.",
                "I can check whether imported videos are missing analysis coverage.",
            },
        .related_topic_ids = {"intake", "search", "search-readiness"},
    },
    {
        .id = "search",
        .title = "Search help",
        .description = "Search combines title, transcript, scene, visual, and people signals "
                       "depending on what has been analyzed.",
        .keywords = {"search", "find", "query", "results", "transcript", "visual"},
        .sections =
            {
                {"Use search after analysis",
                 "Search is for finding material after Kavra has indexed useful signals such "
                 "as transcripts, scenes, visuals, and people."},
                {"Query strategy",
                 "Start with natural terms, then narrow by person, source, or video when the "
                 "result set is too broad."},
            },
        .suggested_assistant_checks =
            {
                "I can search the library once the videos have been analyzed.",
                "I can check whether thin results are caused by missing coverage.",
            },
        .related_topic_ids = {"search-readiness", "library", "faces"},
    },
    {
        .id = "search-readiness",
        .title = "Search Readiness help",
        .description = "Search Readiness explains what is indexed, what failed, and which "
                       "videos need more analysis.",
        .keywords = {"make searchable", "indexing", "analysis", "transcript", "scenes", "faces",
                     "search readiness"},
        .sections =
            {
                {"Make imported footage searchable",
                 "Add the folder or files to Kavra, then use Search Readiness to see whether "
                 "transcript, scene, visual, and people analysis has finished for those "
                 "videos."},
                {"Coverage rows",
                 "Rows summarize each video by transcript, scene, people, and visual readiness "
                 "so missing signals are obvious."},
                {"Fixing gaps",
                 "Retry failed jobs, analyze selected videos, or export a support bundle if the "
                 "same runtime failure repeats."},
            },
        .suggested_assistant_checks =
            {
                "I can check which videos are missing searchable signals.",
                "I can check whether analysis jobs are currently running.",
                "I can check which sources are configured.",
            },
        .related_topic_ids = {"library", "search", "health", "support"},
    },
    {
        .id = "faces",
        .title = "People help",
        .description = "People groups detected faces and appearances so you can review who "
                       "appears across the library.",
        .keywords = {"people", "faces", "appearances", "profiles", "privacy"},
        .sections =
            {
                {"Profiles and appearances",
                 "Name profiles when useful, merge duplicates carefully, and use appearances "
                 "to jump back into source footage."},
                {"Privacy",
                 "Face data stays in the local workspace unless you explicitly export or share "
                 "diagnostic material."},
            },
        .suggested_assistant_checks =
            {
                "I can search for videos or moments involving a person.",
                "I can check whether people coverage is missing.",
            },
        .related_topic_ids = {"search", "search-readiness", "library"},
    },
    {
        .id = "selects",
        .title = "Selects help",
        .description = "Selects are reusable moments saved from search, review, or video "
                       "detail workflows.",
        .keywords = {"selects", "saved moments", "review", "clips", "handoff"},
        .sections =
            {
                {"Review saved moments",
                 "Use Selects to compare strong moments, keep notes, and prepare sequences or "
                 "exports."},
                {"Move to delivery",
                 "When a select is ready, send it to sequence or export workflows with its "
                 "source timing preserved."},
            },
        .suggested_assistant_checks =
            {
                "I can find candidate moments for you.",
                "I can inspect saved moment records when a specific video is known.",
            },
        .related_topic_ids = {"search", "montage", "export"},
    },
    {
        .id = "montage",
        .title = "Sequences help",
        .description =
            "Sequences turn saved moments into reviewable rough cuts and handoff material.",
        .keywords = {"sequence", "montage", "rough cut", "timeline", "handoff"},
        .sections =
            {
                {"Build from moments",
                 "Start from selects, adjust order and timing, then review continuity before "
                 "exporting."},
                {"Handoff",
                 "Export packages preserve source references so editing tools can relink to "
                 "the original footage."},
            },
        .suggested_assistant_checks =
            {
                "I can find evidence-backed source clips.",
                "I can inspect moment records before proposing sequence work.",
            },
        .related_topic_ids = {"selects", "export", "search"},
    },
    {
        .id = "intake",
        .title = "Import help",
        .description = "Import handles watched sources, one-off files, duplicates, and staged "
                       "media before analysis begins.",
        .keywords = {"import", "intake", "source", "folder", "drive", "duplicates"},
        .sections =
            {
                {"Sources",
                 "Add folders or drives that should feed Library, then review what Kavra "
                 "detected before committing large batches."},
                {"When import fails",
                 "Check file access, removable drive state, and logs. Export a support bundle "
                 "when failures are repeatable."},
            },
        .suggested_assistant_checks =
            {
                "I can list configured sources.",
                "I can check whether import or analysis work is currently running.",
            },
        .related_topic_ids = {"library", "search-readiness", "health"},
    },
    {
        .id = "health",
        .title = "Health help",
        .description = "Health summarizes analysis coverage, runtime state, source status, and "
                       "diagnostics.",
        .keywords = {"health", "diagnostics", "runtime", "failed jobs", "warnings"},
        .sections =
            {
                {"Signals",
                 "Warnings usually point to missing models, inaccessible media, failed jobs, "
                 "or partial search coverage."},
                {"Diagnostics",
                 "Run runtime checks and export support bundles before sending support "
                 "requests about repeated failures."},
            },
        .suggested_assistant_checks =
            {
                "I can check Kavra runtime status.",
                "I can check library health and coverage.",
                "I can list running jobs.",
            },
        .related_topic_ids = {"search-readiness", "settings", "support"},
    },
    {
        .id = "export",
        .title = "Export help",
        .description = "Export creates video, captions, reports, and NLE handoff files from "
                       "reviewed material.",
        .keywords = {"export", "package", "captions", "nle", "handoff", "destination"},
        .sections =
            {
                {"Package contents",
                 "Check the selected deliverables, source references, timing, and destination "
                 "before starting a package."},
                {"File access",
                 "If exports fail, confirm the destination is writable and original media is "
                 "still available."},
            },
        .suggested_assistant_checks =
            {
                "I can find source evidence before export proposals.",
                "I can check whether export jobs are already running.",
            },
        .related_topic_ids = {"selects", "montage", "support"},
    },
    {
        .id = "settings",
        .title = "Settings help",
        .description = "Settings controls preferences, diagnostics, models, runtime behavior, "
                       "and support tools.",
        .keywords = {"settings", "models", "preferences", "diagnostics", "workers"},
        .sections =
            {
                {"Preferences",
                 "Use Settings for app behavior and workflow defaults; changes apply locally "
                 "to this workspace."},
                {"Diagnostics",
                 "Use diagnostics and support bundles when runtime, indexing, or media access "
                 "issues are hard to reproduce."},
            },
        .suggested_assistant_checks =
            {
                "I can read runtime status.",
                "I can check library health before you change analysis settings.",
            },
        .related_topic_ids = {"health", "support", "search-readiness"},
    },
    {
        .id = "support",
        .title = "Support help",
        .description = "Support tools help you collect local diagnostics and contact Kavra "
                       "when an issue is repeatable.",
        .keywords = {"support", "support bundle", "logs", "contact", "diagnostics"},
        .sections =
            {
                {"Support bundle",
                 "The bundle is saved to a file you choose. Kavra does not receive it unless "
                 "you attach it yourself."},
                {"Email support",
                 "Include the problem, what you expected, your macOS or Windows version, and "
                 "whether a support bundle is available."},
            },
        .suggested_assistant_checks =
            {
                "I can check Kavra runtime status.",
                "Check library health and failed jobs before support handoff.",
                "I can list running background tasks.",
            },
        .related_topic_ids = {"health", "settings", "search-readiness"},
    },
};

// Taken from the table, so the size of TOPICS and the loops over it follow when a topic is added;
// the count asserted further down has to be changed by hand.
constexpr std::size_t TOPIC_COUNT = std::size(TOPIC_TEXTS);

// The filled part of a padded list.
template <std::size_t N>
constexpr std::span<const std::string_view> filled(const std::string_view (&list)[N]) {
    // Counts entries up to the first empty one. The four keywords of "overview" in seven places
    // stop the count at n = 4; the seven of "search-readiness" run to n = 7, where testing n < N
    // first keeps the loop from reading past the array. An empty text in the middle of a list
    // would hide the entries after it.
    std::size_t n = 0;
    while (n < N && !list[n].empty()) ++n;
    // The span points into the caller's array and owns nothing, so the array has to outlive it.
    // TOPIC_TEXTS does, as it lives as long as the program.
    return {list, n};
}

// The overload for sections, chosen by the element type. Only the title marks the end, so a
// section with a body but no title counts as padding and is dropped together with those after it.
template <std::size_t N>
constexpr std::span<const ProductHelpSection> filled(const ProductHelpSection (&list)[N]) {
    std::size_t n = 0;
    while (n < N && !list[n].title.empty()) ++n;
    return {list, n};
}

// The public form of the catalogue, computed at compile time by a lambda called on the spot. Entry
// i describes TOPIC_TEXTS[i], so the order of the blocks above is the order in which topics are
// listed and searched. The entries hold only views of the texts and spans over the arrays in
// TOPIC_TEXTS.
constexpr std::array<ProductHelpTopic, TOPIC_COUNT> TOPICS = [] {
    std::array<ProductHelpTopic, TOPIC_COUNT> topics{};
    for (std::size_t i = 0; i < TOPIC_COUNT; ++i) {
        // Has to be a reference, because the spans made below point into the arrays of t. With a
        // copy they would point into a local that ends with each pass, and the compiler would
        // reject TOPICS as a constant.
        const TopicText& t = TOPIC_TEXTS[i];
        // filled() resolves to the section overload for .sections and to the text overload for the
        // other three lists. The designators have to stay in the order in which ProductHelpTopic
        // declares its members.
        topics[i] = ProductHelpTopic{
            .id = t.id,
            .title = t.title,
            .description = t.description,
            .keywords = filled(t.keywords),
            .sections = filled(t.sections),
            .suggested_assistant_checks = filled(t.suggested_assistant_checks),
            .related_topic_ids = filled(t.related_topic_ids),
        };
    }
    return topics;
}();

// A linear search that compares ids exactly and stops at the first match. It returns a pointer to
// the element inside TOPICS, which stays valid for the whole program and whose address serves as
// the topic's identity in the consistency check. Being constexpr, it works both there and for
// lookups at run time.
constexpr const ProductHelpTopic* find_topic(std::string_view id) {
    // By reference, because the address returned has to be that of the array element and not of a
    // loop copy.
    for (const ProductHelpTopic& topic : TOPICS)
        if (topic.id == id) return &topic;
    return nullptr;
}

// The catalogue's invariants, checked when it is compiled: distinct ids, list sizes
// within their bounds, and related ids that name other topics of the catalogue.
constexpr bool catalogue_is_consistent() {
    for (std::size_t i = 0; i < TOPIC_COUNT; ++i) {
        const ProductHelpTopic& topic = TOPICS[i];
        // Finds duplicates by address: find_topic returns the first match, so if entries 3 and 8
        // shared an id, the lookup for entry 8 would yield &TOPICS[3] and the check would fail.
        // With distinct ids the lookup comes back to the same element.
        if (find_topic(topic.id) != &topic) return false;
        // Only the lower bounds need testing, since the array sizes in TopicText already impose
        // the upper ones. They also catch an empty text written early in a list: with a blank
        // third keyword, filled() would report 2, below the minimum of 4.
        if (topic.keywords.size() < 4 || topic.sections.size() < 2 ||
            topic.suggested_assistant_checks.size() < 2 || topic.related_topic_ids.size() < 3)
            return false;
        // A misspelt, removed or self-referring related id stops the build. The links may run one
        // way: "overview" names "health", while "health" does not name "overview".
        for (std::string_view related : topic.related_topic_ids)
            if (related == topic.id || find_topic(related) == nullptr) return false;
    }
    return true;
}
// Pins the count that product_help.hpp states to callers, so a topic cannot be added or dropped
// unnoticed.
static_assert(TOPIC_COUNT == 12);
// A catalogue that breaks these rules does not compile, which is why the functions below use
// TOPICS without checking it again at run time.
static_assert(catalogue_is_consistent());

// Turns a list of texts into a JSON array in the same order; an empty list gives an empty array,
// not null. The full and the summary form of a topic share it for their lists of plain texts.
json::Value text_array(std::span<const std::string_view> texts) {
    json::Array items;
    items.reserve(texts.size());
    for (std::string_view text : texts) items.emplace_back(text);
    return items;
}

}  // namespace

// Takes four of the seven members of each topic, leaving out sections, checks and related ids. The
// caller owns the vector, but the views in it refer to constant data and stay valid after it is
// gone. The order matters beyond the help list: enum_values in tool_catalogue.cpp reads the topic
// ids from here for the input schema.
std::vector<ProductHelpTopicSummary> list_product_help_topics() {
    std::vector<ProductHelpTopicSummary> summaries;
    // Exactly one summary per topic follows, so the vector does not have to grow while it is
    // filled.
    summaries.reserve(TOPIC_COUNT);
    for (const ProductHelpTopic& topic : TOPICS)
        summaries.push_back({topic.id, topic.title, topic.description, topic.keywords});
    return summaries;
}

// Hands out a copy of the entry instead of the pointer from find_topic, and an empty optional in
// place of null. The related ids of a topic returned here can be passed back in and will be found,
// because the compile-time check has resolved each of them.
std::optional<ProductHelpTopic> get_product_help_topic(std::string_view id) {
    if (const ProductHelpTopic* topic = find_topic(id)) return *topic;
    return std::nullopt;
}

// Builds the full form from the topic it is given, without looking at the catalogue. Keywords,
// checks and related ids are flat lists and go through text_array; sections pair two texts each,
// so they get their own loop, which makes one object per section.
json::Value help_topic_json(const ProductHelpTopic& topic) {
    json::Array sections;
    sections.reserve(topic.sections.size());
    for (const ProductHelpSection& section : topic.sections)
        sections.emplace_back(json::Object{{"title", section.title}, {"body", section.body}});

    json::Object object;
    object.insert("id", topic.id);
    object.insert("title", topic.title);
    object.insert("description", topic.description);
    object.insert("keywords", text_array(topic.keywords));
    // Moved, since the local array is not used again and a copy would duplicate every section
    // object.
    object.insert("sections", std::move(sections));
    object.insert("suggestedAssistantChecks", text_array(topic.suggested_assistant_checks));
    object.insert("relatedTopicIds", text_array(topic.related_topic_ids));
    return object;
}

// Writes its four members under the same keys as help_topic_json, so a client can read them alike
// in both forms. The id is what get_product_help_topic needs to find the rest of the topic.
json::Value help_topic_summary_json(const ProductHelpTopicSummary& summary) {
    json::Object object;
    object.insert("id", summary.id);
    object.insert("title", summary.title);
    object.insert("description", summary.description);
    object.insert("keywords", text_array(summary.keywords));
    return object;
}

}  // namespace kavra::agent
