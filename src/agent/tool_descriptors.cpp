// The agent tools: one entry per tool, one row per argument, in the order MCP clients
// see them and the order the arguments are read. Descriptions are written for a
// language model and are part of the product; change them only together with the
// product. The checks at the end hold the table to what the schema and the
// translation derived from it need.
#include <algorithm>

#include "agent/tool_descriptor.hpp"

namespace kavra::agent {

namespace {

using enum Access;

// Allowed values of scope in kavra_search_moments, the one row read as Choice. Their order is the
// order in which not_a_choice names them to the client. Taking out "all" breaks the build, because
// that row's default must be in its list.
constexpr std::string_view SCOPES[] = {"all", "spoken", "visual", "people"};
// Shared by transcriptLayer of kavra_inspect_video and layer of kavra_get_video_transcript, so a
// change here alters both tools. The default "search" is written out in both rows, and
// row_is_consistent looks a default up in its list only for rows read as Choice.
constexpr std::string_view TRANSCRIPT_LAYERS[] = {"raw", "clean", "search"};
constexpr std::string_view TARGET_KINDS[] = {"video", "moment", "scene"};
constexpr std::string_view SEQUENCE_KINDS[] = {"generate_montage_draft", "recompose_montage_draft",
                                               "add_selection_to_montage"};
constexpr std::string_view EXPORT_KINDS[] = {"quick_export_clips", "prepare_export_package"};

// The first four arguments of the five proposal tools; only videoContextId differs
// between them. The daemon gets the arguments as given, so only the required ones are
// read, to check them.
constexpr Arg PROPOSAL_TITLE = required_string("title", "Proposal title.");
constexpr Arg PROPOSAL_DESCRIPTION = required_string("description", "Proposal description.");
constexpr Arg PROPOSAL_SOURCE_QUERY =
    required_string("sourceQuery", "User request or search query that produced the proposal.");
// Unread means that no type or content test is made here, yet the value is not lost: the proposal
// tools use Params::ArgumentsCopy, which sends the whole arguments object.
// kavra_propose_previs_analysis has its own row under the same name, since there the id is
// required in the schema.
constexpr Arg OPTIONAL_VIDEO_CONTEXT =
    optional_string("videoContextId", "Optional related video id.").read_as(Read::Unread);

// Entries that end after the method name leave the params form and the rows to the descriptor's
// defaults. Row order matters beyond the schema: reading stops at the first bad argument, so a
// proposal with neither title nor description is refused for title. For
// kavra_set_active_workspace, {"workspaceId": "w1"} becomes {"id": "w1", "options": null}, because
// sent_as renames the member and null_member adds one that is no argument.
constexpr ToolDescriptor TOOLS[] = {
    {"kavra_status", ReadOnly,
     "Read Kavra daemon readiness, bootstrap phase, version, and runtime status.",
     "system.get_status"},

    {"kavra_list_workspaces", ReadOnly, "List Kavra workspaces available to this local user.",
     "app.list_workspaces"},

    {"kavra_get_active_workspace", ReadOnly, "Read the currently active Kavra workspace.",
     "app.get_active_workspace"},

    {"kavra_set_active_workspace", Writes, "Switch the active Kavra workspace by workspace id.",
     "app.set_active_workspace", Params::Members,
     {
         required_string("workspaceId", "Workspace id returned by kavra_list_workspaces.").sent_as("id"),
         null_member("options"),
     }},

    {"kavra_get_library_context", ReadOnly,
     "Read the active Kavra workspace, library health, sources, background task summary, and agent "
     "capability counts in one bounded context payload.",
     "agent.get_library_context"},

    {"kavra_get_library_health", ReadOnly,
     "Read Kavra library health and indexing coverage as live status evidence. For how-to or "
     "troubleshooting guidance about using Kavra, use product-help guidance first and use this only as "
     "supporting status.",
     "library.get_library_health_summary"},

    {"kavra_list_sources", ReadOnly, "List configured Kavra media sources.", "db.get_sources"},

    // The search options object carries more keys than these; see the translation.
    {"kavra_search_videos", ReadOnly,
     "Search the Kavra library and return timestamped video results. Do not use as a substitute for "
     "workflow/readiness guidance when the user is troubleshooting why search is empty after import.",
     "search.search_videos", Params::SearchOptions,
     {
         required_string("query", "Natural-language search query."),
         integer("limit", "Maximum result count, capped at 50.").count(Read::SmallCount, 10, 50),
         optional_string("videoId", "Optional video id to scope the search."),
         optional_string_array("searchSources",
                               "Optional search source filters such as semantic, vision, audio, "
                               "transcription, face, video."),
     }},

    {"kavra_search_moments", ReadOnly,
     "Search Kavra moments and return timestamped evidence plus readiness/indexing status. Use this "
     "before proposing review queues, Selects, sequences, or exports.",
     "agent.search_moments", Params::Members,
     {
         required_string("query", "Natural-language moment search query."),
         optional_enum("scope", "Optional evidence scope.", SCOPES).read_as(Read::Choice).or_default("all"),
         integer("limit", "Maximum result count, capped at 50.").count(Read::SignedCount, 10, 50),
         optional_string("videoId", "Optional video id to scope the moment search."),
     }},

    {"kavra_get_video", ReadOnly, "Read Kavra metadata for one video by id.", "db.get_video",
     Params::Members,
     {
         required_string("videoId", "Video id returned by Kavra search or library tools."),
     }},

    {"kavra_inspect_video", ReadOnly,
     "Inspect one Kavra video with bounded metadata, transcript excerpts, moments, and readiness "
     "warnings.",
     "agent.inspect_video", Params::Members,
     {
         required_string("videoId", "Video id."),
         optional_enum("transcriptLayer", "Transcript layer.", TRANSCRIPT_LAYERS).or_default("search"),
         integer("momentsLimit", "Maximum moment count, capped at 50.").count(Read::SignedCount, 10, 50),
     }},

    {"kavra_inspect_moment", ReadOnly,
     "Inspect one moment by id, or inspect an explicit video time range, returning transcript overlap "
     "and nearby review evidence.",
     "agent.inspect_moment", Params::MomentInspection,
     {
         optional_string("momentId", "Optional canonical or legacy moment id.").read_as(Read::Unread),
         optional_string("videoId", "Required when momentId is omitted.").read_as(Read::Unread),
         number("startTime", "Range start in seconds when momentId is omitted."),
         number("endTime", "Range end in seconds when momentId is omitted."),
     }},

    {"kavra_get_video_transcript", ReadOnly,
     "Read transcript segments for one video. Defaults to the search transcript layer.",
     "db.get_video_transcript", Params::Members,
     {
         required_string("videoId", "Video id."),
         optional_enum("layer", "Transcript layer.", TRANSCRIPT_LAYERS).or_default("search"),
     }},

    {"kavra_get_video_moments", ReadOnly, "Read moment records for one video.", "db.get_video_moments",
     Params::Members,
     {
         required_string("videoId", "Video id."),
         integer("limit", "Maximum moment count, capped at 200.").count(Read::SignedCount, 50, 200),
         integer("offset", "Optional pagination offset."),
         optional_string("bucket", "Optional moment bucket filter."),
         optional_string("query", "Optional text filter."),
     }},

    {"kavra_list_background_tasks", ReadOnly,
     "List active Kavra ingestion, analysis, export, and maintenance tasks.",
     "background_tasks.list_background_tasks"},

    {"kavra_propose_review_queue", Writes,
     "Create an approval-required proposal to create or enqueue a solo review queue from video, "
     "moment, or scene ids. This only creates a proposal; approval performs the write.",
     "agent.propose_review_queue", Params::ArgumentsCopy,
     {
         PROPOSAL_TITLE,
         PROPOSAL_DESCRIPTION,
         PROPOSAL_SOURCE_QUERY,
         OPTIONAL_VIDEO_CONTEXT,
         optional_string("queueId", "Optional existing review queue id.").read_as(Read::Unread),
         optional_string("name", "Queue name. Required when creating a new queue.").read_as(Read::Unread),
         optional_string("icon", "Optional queue icon.").read_as(Read::Unread),
         required_enum("targetKind", "Queued target kind.", TARGET_KINDS),
         required_string_array("targetIds", "Target ids to enqueue."),
         optional_string("note", "Optional note for queued items.").read_as(Read::Unread),
         integer("priority", "Optional queue priority.").read_as(Read::Unread),
     }},

    {"kavra_propose_selects", Writes,
     "Create an approval-required proposal to create or add items to a Kavra Selects list. This only "
     "creates a proposal; approval performs the write.",
     "agent.propose_selects", Params::ArgumentsCopy,
     {
         PROPOSAL_TITLE,
         PROPOSAL_DESCRIPTION,
         PROPOSAL_SOURCE_QUERY,
         OPTIONAL_VIDEO_CONTEXT,
         payload("AddItemsToSelectsPayload object."),
     }},

    {"kavra_propose_sequence", Writes,
     "Create an approval-required proposal for a montage/sequence action. This only creates a "
     "proposal; approval performs the write.",
     "agent.propose_sequence", Params::ArgumentsCopy,
     {
         PROPOSAL_TITLE,
         PROPOSAL_DESCRIPTION,
         PROPOSAL_SOURCE_QUERY,
         OPTIONAL_VIDEO_CONTEXT,
         required_enum("kind", "Sequence proposal kind.", SEQUENCE_KINDS),
         payload("Montage proposal payload object matching the selected kind."),
     }},

    {"kavra_propose_export", Writes,
     "Create an approval-required proposal for quick clip export or export package preparation. This "
     "only creates a proposal; approval performs the write.",
     "agent.propose_export", Params::ArgumentsCopy,
     {
         PROPOSAL_TITLE,
         PROPOSAL_DESCRIPTION,
         PROPOSAL_SOURCE_QUERY,
         OPTIONAL_VIDEO_CONTEXT,
         required_enum("kind", "Export proposal kind.", EXPORT_KINDS),
         payload("Export proposal payload object matching the selected kind."),
     }},

    {"kavra_propose_previs_analysis", Writes,
     "Create an approval-required proposal to analyze a selected video range for previs camera, pose, "
     "depth, and motion signals. This only creates a proposal; approval starts the analysis.",
     "agent.propose_previs_analysis", Params::ArgumentsCopy,
     {
         PROPOSAL_TITLE,
         PROPOSAL_DESCRIPTION,
         PROPOSAL_SOURCE_QUERY,
         required_string("videoContextId", "Video id being analyzed.").read_as(Read::Unread),
         payload("PrevisAnalysisRequest with videoId, startTime, endTime, and optional sampleFps."),
     }},

    {LIST_HELP_TOPICS_TOOL, ReadOnly,
     "List Kavra product-help topics the assistant can use to teach app workflows. Useful when the "
     "user asks what Kavra can explain, asks how to use the app, or when the model wants a topic id "
     "before giving instructions.",
     "product_help.list_topics"},

    {GET_HELP_TOPIC_TOOL, ReadOnly,
     "Read product-help guidance for one Kavra app topic. Useful for how-to and troubleshooting "
     "questions about using Kavra, especially import, making imported videos searchable, empty search "
     "results after import, Search Readiness, people, selects, sequences, export, settings, health, "
     "diagnostics, and support bundles. Prefer workflow guidance over library counts, title lists, or "
     "generic search suggestions when the user is asking how to use the product.",
     "product_help.get_topic", Params::Members,
     {
         help_topic_id("topicId", "Kavra help topic id chosen by the model from the user's request."),
         optional_string("question",
                         "Optional original user question for context. The tool does not route from "
                         "this text."),
     }},
};

// ---- Checks ------------------------------------------------------------------

// Whether the kind can be read by the rule, and the schema's "required" agrees with
// what the rule demands.
constexpr bool row_is_consistent(const Arg& a) {
    // There is no default branch: a new Kind without a case would get only the shared tests after
    // the switch, so its permitted read rules have to be added here as well.
    switch (a.kind) {
        case Kind::String:
            if (a.read != Read::RequiredText && a.read != Read::Text && a.read != Read::Unread) return false;
            break;
        case Kind::StringEnum:
            if (a.values.empty()) return false;
            if (a.read != Read::RequiredText && a.read != Read::Text && a.read != Read::Choice &&
                a.read != Read::Unread)
                return false;
            break;
        case Kind::HelpTopicId:
            if (a.read != Read::RequiredText) return false;
            break;
        case Kind::Integer:
            // No integer rule fails on a missing value: the counts fall back to default_count and
            // SignedInteger gives null. A required integer would promise a test that no reader
            // makes.
            if (a.required) return false;
            if (a.read != Read::SignedCount && a.read != Read::SmallCount && a.read != Read::SignedInteger &&
                a.read != Read::Unread)
                return false;
            break;
        case Kind::Number:
            // read_arg has no rule for fractional numbers. Number rows are left to
            // inspect_moment_params, which reads them itself and decides whether a missing time is
            // an error.
            if (a.required || a.read != Read::Unread) return false;
            break;
        case Kind::StringArray:
            if (a.read != Read::TextList && a.read != Read::RequiredTextList && a.read != Read::Unread) return false;
            break;
        case Kind::Object:
            // payload_object_arg looks up the literal name payload and not a.name, so a row with
            // another name would have the wrong member tested.
            if (a.name != "payload" || a.read != Read::PayloadObject) return false;
            break;
        case Kind::NotArgument:
            if (a.required || a.read != Read::Null) return false;
            break;
    }
    const bool demands = a.read == Read::RequiredText || a.read == Read::RequiredTextList ||
                         a.read == Read::PayloadObject;
    // The test runs one way. A rule that refuses absence needs a row marked required, or a client
    // following the schema could leave the argument out and be turned away. A required row may
    // still be Unread, as videoContextId of kavra_propose_previs_analysis is.
    if (demands && !a.required) return false;
    // For a missing Choice, read_arg sends default_text without looking it up, so the lookup is
    // done here. "all" is found in SCOPES; a misspelt default would not be and would fail the
    // build.
    if (a.read == Read::Choice &&
        std::ranges::find(a.values, a.default_text) == a.values.end())
        return false;
    if (a.read == Read::SignedCount || a.read == Read::SmallCount) {
        // clamp_count calls std::clamp with 1 and the cap, which is undefined when the cap is
        // below 1. The default is sent without clamping, so it must already lie in range: 10 with
        // a cap of 50 passes, 60 with the same cap fails.
        if (a.cap < 1 || a.default_count < 1 || a.default_count > a.cap) return false;
    }
    return true;
}

// Every tool name once; in each tool every argument name and every daemon key once;
// and no argument the params would leave out: where the params are built member by
// member each argument is read, and the tool's own form reads its arguments itself.
constexpr bool table_is_consistent() {
    for (std::size_t i = 0; i < std::size(TOOLS); ++i) {
        const ToolDescriptor& t = TOOLS[i];
        if (!t.name.starts_with("kavra_") || t.method.empty()) return false;
        // Comparing with the earlier entries covers each pair once. It matters because find_tool
        // stops at the first match, so a second entry of the same name could never be reached.
        for (std::size_t j = 0; j < i; ++j)
            if (TOOLS[j].name == t.name) return false;
        const std::span<const Arg> args = t.args();
        // The readers see only the rows in args(). A named slot beyond that span would be ignored
        // without notice, so it is refused here.
        for (std::size_t k = args.size(); k < MAX_ARGS; ++k)
            if (!t.arg_slots[k].name.empty()) return false;
        for (std::size_t k = 0; k < args.size(); ++k) {
            const Arg& a = args[k];
            if (!row_is_consistent(a)) return false;
            // Names and daemon keys are compared separately, since sent_as can make them differ.
            // Rows named id and workspaceId would clash if the second were sent as id: both values
            // would go to one params member.
            for (std::size_t m = 0; m < k; ++m)
                if (args[m].name == a.name || args[m].key() == a.key()) return false;
            switch (t.params) {
                case Params::Members:
                case Params::SearchOptions:
                    // read_args skips Unread rows, so in these two forms the client's value would
                    // be dropped on the way to the daemon.
                    if (a.read == Read::Unread) return false;
                    break;
                case Params::MomentInspection: {
                    // inspect_moment_params takes its rows by position: moment id, video id,
                    // start, end. Only the kinds are compared, so the order within the two strings
                    // and within the two numbers is for the editor of the table to keep.
                    constexpr Kind ROLES[] = {Kind::String, Kind::String, Kind::Number, Kind::Number};
                    // The size is tested first, so that a fifth row never indexes ROLES[4]. The
                    // rows must be Unread because this form reads them itself and does not go
                    // through read_args.
                    if (args.size() != std::size(ROLES) || a.kind != ROLES[k] || a.read != Read::Unread)
                        return false;
                    break;
                }
                case Params::ArgumentsCopy:
                    // This form sends the client's own object and throws away the values read_args
                    // builds, so a row outside the schema would have no way into the params.
                    if (!a.in_schema()) return false;
                    break;
            }
        }
    }
    return true;
}
// Evaluated by the compiler, so an inconsistent table stops the build. The failure does not name
// the row at fault.
static_assert(table_is_consistent());
// Adding or removing a tool must be matched by a new number here, which keeps an entry from
// disappearing unnoticed during an edit.
static_assert(std::size(TOOLS) == 22);

}  // namespace

// The span covers the table in its written order. TOOLS has static storage, so the span and the
// descriptors behind it stay valid for the whole run.
std::span<const ToolDescriptor> tool_descriptors() { return TOOLS; }

// Matches the whole name exactly, including case. The pointer leads into TOOLS, so the caller does
// not own it. An unknown name gives nullptr, which must be tested before use, as
// build_daemon_request does.
const ToolDescriptor* find_tool(std::string_view name) {
    const auto* t = std::ranges::find(TOOLS, name, &ToolDescriptor::name);
    return t == std::end(TOOLS) ? nullptr : t;
}

}  // namespace kavra::agent
