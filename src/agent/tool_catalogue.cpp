// The agent tool catalogue: one entry per tool, one row per argument, in the order
// MCP clients see them. Descriptions are written for a language model and are part of
// the product; change them only together with the product.
#include <utility>

#include "agent/agent_contract.hpp"

namespace kavra::agent {

namespace json = kavra::json;

namespace {

json::Object typed(std::string_view type, std::string_view description) {
    json::Object schema;
    schema.insert("type", type);
    schema.insert("description", description);
    return schema;
}

constexpr bool REQUIRED = true;
constexpr bool OPTIONAL = false;

enum class Access : bool { ReadOnly, Writes };

AgentToolSpec tool(std::string_view name, Access access, std::string_view description,
                   std::initializer_list<SchemaProperty> properties) {
    return AgentToolSpec{
        .name = name,
        .description = description,
        .input_schema = object_schema(std::span(properties.begin(), properties.size())),
        .read_only = access == Access::ReadOnly,
        .destructive = false,
    };
}

// The five proposal tools share their first four properties; only videoContextId
// differs between them.
AgentToolSpec proposal_tool(std::string_view name, std::string_view description,
                            SchemaProperty video_context,
                            std::initializer_list<SchemaProperty> more) {
    std::vector<SchemaProperty> properties{
        string_property("title", "Proposal title.", REQUIRED),
        string_property("description", "Proposal description.", REQUIRED),
        string_property("sourceQuery",
                        "User request or search query that produced the proposal.", REQUIRED),
        std::move(video_context),
    };
    properties.insert(properties.end(), more.begin(), more.end());
    return AgentToolSpec{
        .name = name,
        .description = description,
        .input_schema = object_schema(properties),
        .read_only = false,
        .destructive = false,
    };
}

SchemaProperty optional_video_context() {
    return string_property("videoContextId", "Optional related video id.", OPTIONAL);
}

}  // namespace

SchemaProperty string_property(std::string_view name, std::string_view description,
                               bool required) {
    return {name, typed("string", description), required};
}

SchemaProperty integer_property(std::string_view name, std::string_view description) {
    return {name, typed("integer", description), false};
}

SchemaProperty number_property(std::string_view name, std::string_view description) {
    return {name, typed("number", description), false};
}

SchemaProperty string_array_property(std::string_view name, std::string_view description,
                                     bool required) {
    json::Object schema = typed("array", description);
    schema.insert("items", json::Object{{"type", "string"}});
    return {name, std::move(schema), required};
}

SchemaProperty enum_property(std::string_view name, std::string_view description,
                             bool required, std::initializer_list<std::string_view> values) {
    json::Object schema = typed("string", description);
    json::Array allowed;
    allowed.reserve(values.size());
    for (std::string_view v : values) allowed.emplace_back(v);
    schema.insert("enum", std::move(allowed));
    return {name, std::move(schema), required};
}

SchemaProperty payload_property(std::string_view description) {
    return {"payload", typed("object", description), true};
}

json::Value object_schema(std::span<const SchemaProperty> properties) {
    json::Object by_name;
    json::Array required;
    for (const SchemaProperty& p : properties) {
        by_name.insert(std::string(p.name), p.schema);
        if (p.required) required.emplace_back(p.name);
    }
    json::Object schema;
    schema.insert("type", "object");
    schema.insert("properties", std::move(by_name));
    schema.insert("required", std::move(required));
    schema.insert("additionalProperties", false);
    return schema;
}

std::vector<AgentToolSpec> tool_specs() {
    using enum Access;
    return {
        tool("kavra_status", ReadOnly,
             "Read Kavra daemon readiness, bootstrap phase, version, and runtime status.", {}),

        tool("kavra_list_workspaces", ReadOnly,
             "List Kavra workspaces available to this local user.", {}),

        tool("kavra_get_active_workspace", ReadOnly,
             "Read the currently active Kavra workspace.", {}),

        tool("kavra_set_active_workspace", Writes,
             "Switch the active Kavra workspace by workspace id.",
             {
                 string_property("workspaceId", "Workspace id returned by kavra_list_workspaces.",
                                 REQUIRED),
             }),

        tool("kavra_get_library_context", ReadOnly,
             "Read the active Kavra workspace, library health, sources, background task "
             "summary, and agent capability counts in one bounded context payload.",
             {}),

        tool("kavra_get_library_health", ReadOnly,
             "Read Kavra library health and indexing coverage as live status evidence. For "
             "how-to or troubleshooting guidance about using Kavra, use product-help guidance "
             "first and use this only as supporting status.",
             {}),

        tool("kavra_list_sources", ReadOnly, "List configured Kavra media sources.", {}),

        tool("kavra_search_videos", ReadOnly,
             "Search the Kavra library and return timestamped video results. Do not use as a "
             "substitute for workflow/readiness guidance when the user is troubleshooting why "
             "search is empty after import.",
             {
                 string_property("query", "Natural-language search query.", REQUIRED),
                 integer_property("limit", "Maximum result count, capped at 50."),
                 string_property("videoId", "Optional video id to scope the search.", OPTIONAL),
                 string_array_property("searchSources",
                                       "Optional search source filters such as semantic, "
                                       "vision, audio, transcription, face, video.",
                                       OPTIONAL),
             }),

        tool("kavra_search_moments", ReadOnly,
             "Search Kavra moments and return timestamped evidence plus readiness/indexing "
             "status. Use this before proposing review queues, Selects, sequences, or exports.",
             {
                 string_property("query", "Natural-language moment search query.", REQUIRED),
                 enum_property("scope", "Optional evidence scope.", OPTIONAL,
                               {"all", "spoken", "visual", "people"}),
                 string_property("videoId", "Optional video id to scope the moment search.",
                                 OPTIONAL),
                 integer_property("limit", "Maximum result count, capped at 50."),
             }),

        tool("kavra_get_video", ReadOnly, "Read Kavra metadata for one video by id.",
             {
                 string_property("videoId", "Video id returned by Kavra search or library tools.",
                                 REQUIRED),
             }),

        tool("kavra_inspect_video", ReadOnly,
             "Inspect one Kavra video with bounded metadata, transcript excerpts, moments, and "
             "readiness warnings.",
             {
                 string_property("videoId", "Video id.", REQUIRED),
                 enum_property("transcriptLayer", "Transcript layer.", OPTIONAL,
                               {"raw", "clean", "search"}),
                 integer_property("momentsLimit", "Maximum moment count, capped at 50."),
             }),

        tool("kavra_inspect_moment", ReadOnly,
             "Inspect one moment by id, or inspect an explicit video time range, returning "
             "transcript overlap and nearby review evidence.",
             {
                 string_property("momentId", "Optional canonical or legacy moment id.", OPTIONAL),
                 string_property("videoId", "Required when momentId is omitted.", OPTIONAL),
                 number_property("startTime", "Range start in seconds when momentId is omitted."),
                 number_property("endTime", "Range end in seconds when momentId is omitted."),
             }),

        tool("kavra_get_video_transcript", ReadOnly,
             "Read transcript segments for one video. Defaults to the search transcript layer.",
             {
                 string_property("videoId", "Video id.", REQUIRED),
                 enum_property("layer", "Transcript layer.", OPTIONAL, {"raw", "clean", "search"}),
             }),

        tool("kavra_get_video_moments", ReadOnly, "Read moment records for one video.",
             {
                 string_property("videoId", "Video id.", REQUIRED),
                 string_property("bucket", "Optional moment bucket filter.", OPTIONAL),
                 string_property("query", "Optional text filter.", OPTIONAL),
                 integer_property("limit", "Maximum moment count, capped at 200."),
                 integer_property("offset", "Optional pagination offset."),
             }),

        tool("kavra_list_background_tasks", ReadOnly,
             "List active Kavra ingestion, analysis, export, and maintenance tasks.", {}),

        proposal_tool("kavra_propose_review_queue",
                      "Create an approval-required proposal to create or enqueue a solo review "
                      "queue from video, moment, or scene ids. This only creates a proposal; "
                      "approval performs the write.",
                      optional_video_context(),
                      {
                          string_property("queueId", "Optional existing review queue id.",
                                          OPTIONAL),
                          string_property("name", "Queue name. Required when creating a new queue.",
                                          OPTIONAL),
                          string_property("icon", "Optional queue icon.", OPTIONAL),
                          enum_property("targetKind", "Queued target kind.", REQUIRED,
                                        {"video", "moment", "scene"}),
                          string_array_property("targetIds", "Target ids to enqueue.", REQUIRED),
                          string_property("note", "Optional note for queued items.", OPTIONAL),
                          integer_property("priority", "Optional queue priority."),
                      }),

        proposal_tool("kavra_propose_selects",
                      "Create an approval-required proposal to create or add items to a Kavra "
                      "Selects list. This only creates a proposal; approval performs the write.",
                      optional_video_context(),
                      {
                          payload_property("AddItemsToSelectsPayload object."),
                      }),

        proposal_tool("kavra_propose_sequence",
                      "Create an approval-required proposal for a montage/sequence action. This "
                      "only creates a proposal; approval performs the write.",
                      optional_video_context(),
                      {
                          enum_property("kind", "Sequence proposal kind.", REQUIRED,
                                        {"generate_montage_draft", "recompose_montage_draft",
                                         "add_selection_to_montage"}),
                          payload_property(
                              "Montage proposal payload object matching the selected kind."),
                      }),

        proposal_tool("kavra_propose_export",
                      "Create an approval-required proposal for quick clip export or export "
                      "package preparation. This only creates a proposal; approval performs the "
                      "write.",
                      optional_video_context(),
                      {
                          enum_property("kind", "Export proposal kind.", REQUIRED,
                                        {"quick_export_clips", "prepare_export_package"}),
                          payload_property(
                              "Export proposal payload object matching the selected kind."),
                      }),

        proposal_tool("kavra_propose_previs_analysis",
                      "Create an approval-required proposal to analyze a selected video range for "
                      "previs camera, pose, depth, and motion signals. This only creates a "
                      "proposal; approval starts the analysis.",
                      string_property("videoContextId", "Video id being analyzed.", REQUIRED),
                      {
                          payload_property("PrevisAnalysisRequest with videoId, startTime, "
                                           "endTime, and optional sampleFps."),
                      }),

        tool("kavra_list_help_topics", ReadOnly,
             "List Kavra product-help topics the assistant can use to teach app workflows. "
             "Useful when the user asks what Kavra can explain, asks how to use the app, or "
             "when the model wants a topic id before giving instructions.",
             {}),

        tool("kavra_get_help_topic", ReadOnly,
             "Read product-help guidance for one Kavra app topic. Useful for how-to and "
             "troubleshooting questions about using Kavra, especially import, making imported "
             "videos searchable, empty search results after import, Search Readiness, people, "
             "selects, sequences, export, settings, health, diagnostics, and support bundles. "
             "Prefer workflow guidance over library counts, title lists, or generic search "
             "suggestions when the user is asking how to use the product.",
             {
                 // The ids of the help topic catalogue, in its order.
                 enum_property("topicId",
                               "Kavra help topic id chosen by the model from the user's request.",
                               REQUIRED,
                               {"overview", "library", "search", "search-readiness", "faces",
                                "selects", "montage", "intake", "health", "export", "settings",
                                "support"}),
                 string_property("question",
                                 "Optional original user question for context. The tool does "
                                 "not route from this text.",
                                 OPTIONAL),
             }),
    };
}

json::Array mcp_tools_payload() {
    std::vector<AgentToolSpec> specs = tool_specs();
    json::Array tools;
    tools.reserve(specs.size());
    for (AgentToolSpec& spec : specs) {
        json::Object annotations;
        annotations.insert("readOnlyHint", spec.read_only);
        annotations.insert("destructiveHint", spec.destructive);
        annotations.insert("idempotentHint", spec.read_only);
        annotations.insert("openWorldHint", false);

        json::Object entry;
        entry.insert("name", spec.name);
        entry.insert("description", spec.description);
        entry.insert("inputSchema", std::move(spec.input_schema));
        entry.insert("annotations", std::move(annotations));
        tools.emplace_back(std::move(entry));
    }
    return tools;
}

}  // namespace kavra::agent
