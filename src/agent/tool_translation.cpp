// Translation of one agent tool call into one daemon request: the argument readers,
// and the table that names each tool's daemon method and reads its arguments in order.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "agent/agent_contract.hpp"
#include "text/text.hpp"

namespace kavra::agent {

namespace json = kavra::json;

// ---- Argument readers --------------------------------------------------------

namespace {

std::unexpected<std::string> fail(std::string_view name, std::string_view what) {
    std::string message(name);
    message += what;
    return std::unexpected(std::move(message));
}

// The value under the name, or null when it is missing or JSON null.
const json::Value* present(const json::Object& arguments, std::string_view name) {
    const json::Value* v = arguments.find(name);
    return v && !v->is_null() ? v : nullptr;
}

}  // namespace

ArgResult<std::optional<std::string_view>> optional_string_arg(const json::Object& arguments,
                                                               std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    if (!v->is_string()) return fail(name, " must be a string");
    std::string_view text = text::trim_unicode_whitespace(v->as_string());
    if (text.empty()) return std::nullopt;
    return text;
}

ArgResult<std::string_view> required_string_arg(const json::Object& arguments,
                                                std::string_view name) {
    auto text = optional_string_arg(arguments, name);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return fail(name, " is required");
    return **text;
}

ArgResult<std::optional<double>> optional_number_arg(const json::Object& arguments,
                                                     std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    if (!v->is_number()) return fail(name, " must be a number");
    double d = v->to_double();
    if (!std::isfinite(d)) return fail(name, " must be a finite number");
    return d;
}

ArgResult<std::optional<std::vector<std::string_view>>> optional_string_list_arg(
    const json::Object& arguments, std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    const json::Array* items = v->if_array();
    if (!items) return fail(name, " must be an array");
    std::vector<std::string_view> list;
    list.reserve(items->size());
    for (const json::Value& item : *items) {
        if (!item.is_string()) return fail(name, " entries must be strings");
        std::string_view text = text::trim_unicode_whitespace(item.as_string());
        if (!text.empty()) list.push_back(text);
    }
    return list;
}

ArgResult<void> payload_object_arg(const json::Object& arguments) {
    const json::Value* v = arguments.find("payload");
    if (!v || !v->is_object()) return std::unexpected("payload must be an object");
    return {};
}

ArgResult<std::optional<std::int64_t>> optional_signed_integer_arg(
    const json::Object& arguments, std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    if (v->is_i64()) return v->as_i64();
    if (v->is_u64() && v->as_u64() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()})
        return static_cast<std::int64_t>(v->as_u64());
    return fail(name, " must be an integer");
}

ArgResult<std::optional<std::uint32_t>> optional_small_count_arg(
    const json::Object& arguments, std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    if (!v->is_number()) return fail(name, " must be an integer");
    if (v->is_u64() && v->as_u64() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v->as_u64());
    return fail(name, " must be a positive integer");
}

// ---- Translation table -------------------------------------------------------

namespace {

// How one argument is read, and what it puts into the params.
enum class Read {
    RequiredText,      // the trimmed text; "{} is required" when absent or blank
    OptionalText,      // the trimmed text; when absent the fallback, or null without one
    Scope,             // optional text that must name a scope; "all" when absent
    TextList,          // the trimmed non-blank entries, or null when absent
    RequiredTextList,  // as TextList, but absent or empty is "{} is required"
    SignedCount,       // signed integer clamped to 1..cap; the default when absent
    SmallCount,        // small count clamped to 1..cap; the default when absent
    SignedInteger,     // the integer unchanged, or null when absent
    Payload,           // "payload" must hold an object
    Null,              // reads nothing; the member is null
};

struct Arg {
    std::string_view name;
    Read read = Read::Null;
    std::string_view fallback = {};
    std::int64_t default_count = 0;
    std::int64_t cap = 0;
    std::string_view param = {};  // the params key, when it is not the argument's name

    constexpr Arg sent_as(std::string_view key) const {
        Arg renamed = *this;
        renamed.param = key;
        return renamed;
    }
    constexpr std::string_view key() const { return param.empty() ? name : param; }
};

constexpr Arg required_text(std::string_view name) {
    return {.name = name, .read = Read::RequiredText};
}
constexpr Arg text_or_null(std::string_view name) {
    return {.name = name, .read = Read::OptionalText};
}
constexpr Arg text_or(std::string_view name, std::string_view fallback) {
    return {.name = name, .read = Read::OptionalText, .fallback = fallback};
}
constexpr Arg scope_choice() { return {.name = "scope", .read = Read::Scope}; }
constexpr Arg text_list_or_null(std::string_view name) {
    return {.name = name, .read = Read::TextList};
}
constexpr Arg required_text_list(std::string_view name) {
    return {.name = name, .read = Read::RequiredTextList};
}
constexpr Arg signed_count(std::string_view name, std::int64_t fallback, std::int64_t cap) {
    return {.name = name, .read = Read::SignedCount, .default_count = fallback, .cap = cap};
}
constexpr Arg small_count(std::string_view name, std::int64_t fallback, std::int64_t cap) {
    return {.name = name, .read = Read::SmallCount, .default_count = fallback, .cap = cap};
}
constexpr Arg integer_or_null(std::string_view name) {
    return {.name = name, .read = Read::SignedInteger};
}
constexpr Arg payload_object() { return {.name = "payload", .read = Read::Payload}; }
constexpr Arg null_member(std::string_view name) { return {.name = name, .read = Read::Null}; }

// What the params object is made of.
enum class Params {
    Members,           // one member per argument row; no rows make an empty object
    SearchOptions,     // the rows fill the search options object, sent under "options"
    MomentInspection,  // momentId picks one of two forms (inspect_moment_params)
    ArgumentsCopy,     // the rows only validate; the arguments go out as given
};

struct Translation {
    std::string_view tool;
    std::string_view method;
    Params params;
    Arg args[5] = {};  // read in this order; the first failure wins
};

// One row per tool; the tools without argument rows send an empty object whatever
// the caller passes.
constexpr Translation TRANSLATIONS[] = {
    {"kavra_status", "system.get_status", Params::Members},
    {"kavra_list_workspaces", "app.list_workspaces", Params::Members},
    {"kavra_get_active_workspace", "app.get_active_workspace", Params::Members},
    {"kavra_set_active_workspace", "app.set_active_workspace", Params::Members,
     {required_text("workspaceId").sent_as("id"), null_member("options")}},
    {"kavra_get_library_context", "agent.get_library_context", Params::Members},
    {"kavra_get_library_health", "library.get_library_health_summary", Params::Members},
    {"kavra_list_sources", "db.get_sources", Params::Members},
    {"kavra_search_videos", "search.search_videos", Params::SearchOptions,
     {required_text("query"), small_count("limit", 10, 50), text_or_null("videoId"),
      text_list_or_null("searchSources")}},
    {"kavra_search_moments", "agent.search_moments", Params::Members,
     {required_text("query"), scope_choice(), signed_count("limit", 10, 50),
      text_or_null("videoId")}},
    {"kavra_get_video", "db.get_video", Params::Members, {required_text("videoId")}},
    {"kavra_inspect_video", "agent.inspect_video", Params::Members,
     {required_text("videoId"), text_or("transcriptLayer", "search"),
      signed_count("momentsLimit", 10, 50)}},
    {"kavra_inspect_moment", "agent.inspect_moment", Params::MomentInspection},
    {"kavra_get_video_transcript", "db.get_video_transcript", Params::Members,
     {required_text("videoId"), text_or("layer", "search")}},
    {"kavra_get_video_moments", "db.get_video_moments", Params::Members,
     {required_text("videoId"), signed_count("limit", 50, 200), integer_or_null("offset"),
      text_or_null("bucket"), text_or_null("query")}},
    {"kavra_list_background_tasks", "background_tasks.list_background_tasks", Params::Members},
    {"kavra_propose_review_queue", "agent.propose_review_queue", Params::ArgumentsCopy,
     {required_text("title"), required_text("description"), required_text("sourceQuery"),
      required_text("targetKind"), required_text_list("targetIds")}},
    {"kavra_propose_selects", "agent.propose_selects", Params::ArgumentsCopy,
     {required_text("title"), required_text("description"), required_text("sourceQuery"),
      payload_object()}},
    {"kavra_propose_sequence", "agent.propose_sequence", Params::ArgumentsCopy,
     {required_text("title"), required_text("description"), required_text("sourceQuery"),
      required_text("kind"), payload_object()}},
    {"kavra_propose_export", "agent.propose_export", Params::ArgumentsCopy,
     {required_text("title"), required_text("description"), required_text("sourceQuery"),
      required_text("kind"), payload_object()}},
    {"kavra_propose_previs_analysis", "agent.propose_previs_analysis", Params::ArgumentsCopy,
     {required_text("title"), required_text("description"), required_text("sourceQuery"),
      payload_object()}},
    {"kavra_list_help_topics", "product_help.list_topics", Params::Members},
    {"kavra_get_help_topic", "product_help.get_topic", Params::Members,
     {required_text("topicId"), text_or_null("question")}},
};

// The scopes of kavra_search_moments, matched exactly after trimming.
constexpr std::string_view SCOPES[] = {"all", "spoken", "visual", "people"};

// The search options object always carries all of these keys; the argument rows of
// kavra_search_videos fill some of them and the rest stay null.
constexpr std::string_view SEARCH_OPTION_KEYS[] = {
    "query", "progressId", "searchSessionId", "limit", "embedding", "referenceImageSource",
    "referenceAudioSource", "personId", "faceGate", "seedFaceId", "rankingWeights", "videoId",
    "skipRouting", "performanceProfile", "latencyBudgetMs", "qualityFloor", "rules",
    "searchSources", "debugTrace",
};

json::Value text_or_null_value(std::optional<std::string_view> text) {
    return text ? json::Value(*text) : json::Value();
}

std::int64_t clamp_count(std::int64_t n, std::int64_t cap) {
    return std::clamp<std::int64_t>(n, 1, cap);
}

json::Value list_value(const std::vector<std::string_view>& list) {
    json::Array items;
    items.reserve(list.size());
    for (std::string_view text : list) items.emplace_back(text);
    return items;
}

// Reads one argument row and gives the value it puts into the params.
std::expected<json::Value, std::string> read_arg(const Arg& arg, const json::Object& arguments) {
    switch (arg.read) {
    case Read::RequiredText: {
        auto text = required_string_arg(arguments, arg.name);
        if (!text) return std::unexpected(std::move(text.error()));
        return json::Value(*text);
    }
    case Read::OptionalText: {
        auto text = optional_string_arg(arguments, arg.name);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!*text && !arg.fallback.empty()) return json::Value(arg.fallback);
        return text_or_null_value(*text);
    }
    case Read::Scope: {
        auto text = optional_string_arg(arguments, arg.name);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!*text) return json::Value("all");
        if (std::ranges::find(SCOPES, **text) == std::end(SCOPES))
            return std::unexpected("scope must be all, spoken, visual, or people (got '" +
                                   std::string(**text) + "')");
        return json::Value(**text);
    }
    case Read::TextList: {
        auto list = optional_string_list_arg(arguments, arg.name);
        if (!list) return std::unexpected(std::move(list.error()));
        return *list ? list_value(**list) : json::Value();
    }
    case Read::RequiredTextList: {
        auto list = optional_string_list_arg(arguments, arg.name);
        if (!list) return std::unexpected(std::move(list.error()));
        if (!*list || (*list)->empty()) return fail(arg.name, " is required");
        return list_value(**list);
    }
    case Read::SignedCount: {
        auto n = optional_signed_integer_arg(arguments, arg.name);
        if (!n) return std::unexpected(std::move(n.error()));
        return json::Value(*n ? clamp_count(**n, arg.cap) : arg.default_count);
    }
    case Read::SmallCount: {
        auto n = optional_small_count_arg(arguments, arg.name);
        if (!n) return std::unexpected(std::move(n.error()));
        return json::Value(*n ? clamp_count(**n, arg.cap) : arg.default_count);
    }
    case Read::SignedInteger: {
        auto n = optional_signed_integer_arg(arguments, arg.name);
        if (!n) return std::unexpected(std::move(n.error()));
        return *n ? json::Value(**n) : json::Value();
    }
    case Read::Payload: {
        auto ok = payload_object_arg(arguments);
        if (!ok) return std::unexpected(std::move(ok.error()));
        return json::Value();
    }
    case Read::Null:
        return json::Value();
    }
    return json::Value();
}

// Reads the rows in order and collects their values by params key.
std::expected<json::Object, std::string> read_rows(std::span<const Arg> rows,
                                                   const json::Object& arguments,
                                                   json::Object into) {
    for (const Arg& arg : rows) {
        if (arg.name.empty()) break;
        auto value = read_arg(arg, arguments);
        if (!value) return std::unexpected(std::move(value.error()));
        into.insert(std::string(arg.key()), std::move(*value));
    }
    return into;
}

std::expected<json::Object, std::string> search_options_params(std::span<const Arg> rows,
                                                               const json::Object& arguments) {
    json::Object options;
    for (std::string_view key : SEARCH_OPTION_KEYS) options.insert(std::string(key), nullptr);
    auto filled = read_rows(rows, arguments, std::move(options));
    if (!filled) return std::unexpected(std::move(filled.error()));
    json::Object params;
    params.insert("options", std::move(*filled));
    return params;
}

// With momentId, the moment is inspected by id and the range arguments are passed on
// as given (their relation is not tested). Without it, videoId and a non-empty range
// are required. Times travel as doubles.
std::expected<json::Object, std::string> inspect_moment_params(const json::Object& arguments) {
    auto number_or_null = [](std::optional<double> n) {
        return n ? json::Value(*n) : json::Value();
    };
    auto moment_id = optional_string_arg(arguments, "momentId");
    if (!moment_id) return std::unexpected(std::move(moment_id.error()));

    json::Object params;
    if (*moment_id) {
        auto video_id = optional_string_arg(arguments, "videoId");
        if (!video_id) return std::unexpected(std::move(video_id.error()));
        auto start = optional_number_arg(arguments, "startTime");
        if (!start) return std::unexpected(std::move(start.error()));
        auto end = optional_number_arg(arguments, "endTime");
        if (!end) return std::unexpected(std::move(end.error()));
        params.insert("momentId", **moment_id);
        params.insert("videoId", text_or_null_value(*video_id));
        params.insert("startTime", number_or_null(*start));
        params.insert("endTime", number_or_null(*end));
        return params;
    }

    auto video_id = required_string_arg(arguments, "videoId");
    if (!video_id) return std::unexpected(std::move(video_id.error()));
    auto start = optional_number_arg(arguments, "startTime");
    if (!start) return std::unexpected(std::move(start.error()));
    if (!*start) return std::unexpected("startTime is required");
    auto end = optional_number_arg(arguments, "endTime");
    if (!end) return std::unexpected(std::move(end.error()));
    if (!*end) return std::unexpected("endTime is required");
    if (!(**start < **end)) return std::unexpected("endTime must be greater than startTime");
    params.insert("momentId", nullptr);
    params.insert("videoId", *video_id);
    params.insert("startTime", **start);
    params.insert("endTime", **end);
    return params;
}

std::expected<json::Object, std::string> build_params(const Translation& t,
                                                      const json::Object& arguments) {
    switch (t.params) {
    case Params::Members:
        return read_rows(t.args, arguments, {});
    case Params::SearchOptions:
        return search_options_params(t.args, arguments);
    case Params::MomentInspection:
        return inspect_moment_params(arguments);
    case Params::ArgumentsCopy: {
        auto checked = read_rows(t.args, arguments, {});
        if (!checked) return std::unexpected(std::move(checked.error()));
        return arguments;
    }
    }
    return json::Object();
}

}  // namespace

std::string unknown_agent_tool_message(std::string_view name) {
    return "unknown Kavra agent tool: " + std::string(name);
}

std::expected<AgentDaemonRequest, std::string> build_daemon_request(
    std::string_view name, const json::Object& arguments) {
    const auto* t = std::ranges::find(TRANSLATIONS, name, &Translation::tool);
    if (t == std::end(TRANSLATIONS)) return std::unexpected(unknown_agent_tool_message(name));
    auto params = build_params(*t, arguments);
    if (!params) return std::unexpected(std::move(params.error()));
    return AgentDaemonRequest{t->method, std::move(*params)};
}

}  // namespace kavra::agent
