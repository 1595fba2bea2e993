// Translation of one agent tool call into one daemon request: the argument readers, and
// the params each tool's descriptor asks for, its arguments read in the table's order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "agent/agent_contract.hpp"
#include "text/text.hpp"

namespace kavra::agent {

namespace json = kavra::json;

// ---- Argument readers --------------------------------------------------------

namespace {

// The result converts to an expected of any value type with a string error, so readers of
// different types can share it. The second text brings its own leading space: limit and " must be
// an integer" give "limit must be an integer".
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

// Argument readers. A missing key and JSON null are both absent; texts are trimmed of
// Unicode white space and blank text is absent. Results view into the arguments.
template <class T>
using ArgResult = std::expected<T, std::string>;

// Two layers: the expected holds a type error, and the optional inside it tells present from
// absent. "  cats " gives "cats", "   " gives an empty optional and 5 gives an error. The view
// points into arguments, which must outlive it.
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
    // Missing, null and blank text all arrive as an empty optional, so they share this one
    // message; a value of the wrong type has already failed with its own.
    if (!*text) return fail(name, " is required");
    return **text;
}

ArgResult<std::optional<double>> optional_number_arg(const json::Object& arguments,
                                                     std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    if (!v->is_number()) return fail(name, " must be a number");
    double d = v->to_double();
    // inspect_moment_params compares the times later; a NaN or infinity is stopped here so that
    // the comparison has ordinary numbers on both sides.
    if (!std::isfinite(d)) return fail(name, " must be a finite number");
    return d;
}

// Blank entries are left out; the list may end up empty.
ArgResult<std::optional<std::vector<std::string_view>>> optional_string_list_arg(
    const json::Object& arguments, std::string_view name) {
    // Absent gives an empty optional, while [] and ["  "] give a present but empty list. TextList
    // keeps the two apart as null and []; RequiredTextList refuses both.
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

// "payload" must hold an object; its content is not looked at.
ArgResult<void> payload_object_arg(const json::Object& arguments) {
    // This calls find and not present, because null needs no treatment of its own: a missing key,
    // null and any other non-object all end in the same error.
    const json::Value* v = arguments.find("payload");
    if (!v || !v->is_object()) return std::unexpected("payload must be an object");
    return {};
}

// Any JSON integer from -2^63 to 2^63-1.
ArgResult<std::optional<std::int64_t>> optional_signed_integer_arg(
    const json::Object& arguments, std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    if (v->is_i64()) return v->as_i64();
    // The bound is compared as unsigned, so the cast cannot change the value: 9223372036854775807
    // passes and 9223372036854775808 falls through to the error.
    if (v->is_u64() && v->as_u64() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()})
        return static_cast<std::int64_t>(v->as_u64());
    return fail(name, " must be an integer");
}

// A JSON integer from 0 to 2^32-1.
ArgResult<std::optional<std::uint32_t>> optional_small_count_arg(
    const json::Object& arguments, std::string_view name) {
    const json::Value* v = present(arguments, name);
    if (!v) return std::nullopt;
    // Two messages tell the cases apart: the string "5" is no number at all, while -5, 2.5 and
    // 4294967296 are numbers that do not fit. 0 is accepted here and raised to 1 later by
    // clamp_count.
    if (!v->is_number()) return fail(name, " must be an integer");
    if (v->is_u64() && v->as_u64() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v->as_u64());
    return fail(name, " must be a positive integer");
}

}  // namespace

// ---- Translation -------------------------------------------------------------

namespace {

// The search options object always carries all of these keys; the arguments of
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
    // std::clamp needs a cap of at least 1, which row_is_consistent ensures for count rows. With a
    // cap of 50, -3 and 0 become 1, 20 stays and 500 becomes 50.
    return std::clamp<std::int64_t>(n, 1, cap);
}

// "scope must be all, spoken, visual, or people (got 'x')".
std::unexpected<std::string> not_a_choice(const Arg& arg, std::string_view text) {
    std::string message(arg.name);
    message += " must be ";
    for (std::size_t i = 0; i < arg.values.size(); ++i) {
        if (i > 0) message += i + 1 == arg.values.size() ? ", or " : ", ";
        message += arg.values[i];
    }
    message += " (got '";
    message += text;
    message += "')";
    return std::unexpected(std::move(message));
}

json::Value list_value(const std::vector<std::string_view>& list) {
    json::Array items;
    items.reserve(list.size());
    for (std::string_view text : list) items.emplace_back(text);
    return items;
}

// Reads one argument and gives the value it puts into the params.
std::expected<json::Value, std::string> read_arg(const Arg& arg, const json::Object& arguments) {
    switch (arg.read) {
    case Read::RequiredText: {
        auto text = required_string_arg(arguments, arg.name);
        if (!text) return std::unexpected(std::move(text.error()));
        return json::Value(*text);
    }
    case Read::Text: {
        auto text = optional_string_arg(arguments, arg.name);
        if (!text) return std::unexpected(std::move(text.error()));
        // The default replaces absent or blank text only if the row has one: a transcript layer
        // left out is sent as "search", a videoId left out as null. This rule does not compare the
        // text with arg.values; Choice does.
        if (!*text && !arg.default_text.empty()) return json::Value(arg.default_text);
        return text_or_null_value(*text);
    }
    case Read::Choice: {
        auto text = optional_string_arg(arguments, arg.name);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!*text) return json::Value(arg.default_text);
        // The comparison is exact and follows the trimming: " visual " is accepted as "visual",
        // while "Visual" is refused.
        if (std::ranges::find(arg.values, **text) == arg.values.end()) return not_a_choice(arg, **text);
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
        // A list whose entries were all blank has been emptied by the reader and counts as
        // missing, so ["", " "] for targetIds gives "targetIds is required".
        if (!*list || (*list)->empty()) return fail(arg.name, " is required");
        return list_value(**list);
    }
    case Read::SignedCount: {
        auto n = optional_signed_integer_arg(arguments, arg.name);
        if (!n) return std::unexpected(std::move(n.error()));
        // Out-of-range counts are pulled in, not refused. For limit of kavra_get_video_moments,
        // 500 is sent as 200, -1 as 1 and a missing value as the default 50.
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
    case Read::PayloadObject: {
        auto ok = payload_object_arg(arguments);
        if (!ok) return std::unexpected(std::move(ok.error()));
        // Only the test matters. The payload rows belong to ArgumentsCopy tools, where this null
        // ends in an object that is discarded and the client's own payload is sent.
        return json::Value();
    }
    // read_args skips Unread before it calls this function, so from there only Null rows arrive,
    // and they put an explicit null in the params.
    case Read::Unread:
    case Read::Null:
        return json::Value();
    }
    return json::Value();
}

// Reads the arguments in order and collects their values by daemon key; the unread
// ones put nothing.
std::expected<json::Object, std::string> read_args(std::span<const Arg> args,
                                                   const json::Object& arguments,
                                                   json::Object into) {
    // Stops at the first failure and returns no partial object: with both scope and limit wrong,
    // kavra_search_moments reports scope, the earlier row.
    for (const Arg& arg : args) {
        if (arg.read == Read::Unread) continue;
        auto value = read_arg(arg, arguments);
        if (!value) return std::unexpected(std::move(value.error()));
        into.insert(std::string(arg.key()), std::move(*value));
    }
    return into;
}

std::expected<json::Object, std::string> search_options_params(std::span<const Arg> args,
                                                               const json::Object& arguments) {
    json::Object options;
    // The nulls must go in before read_args runs, so that the values read take their place. In the
    // opposite order the nulls would come after the client's query and limit.
    for (std::string_view key : SEARCH_OPTION_KEYS) options.insert(std::string(key), nullptr);
    auto filled = read_args(args, arguments, std::move(options));
    if (!filled) return std::unexpected(std::move(filled.error()));
    json::Object params;
    // The params get the single member options with the search keys inside it; the other forms put
    // their members at the top level.
    params.insert("options", std::move(*filled));
    return params;
}

// The four arguments are the moment id, the video id and the range's start and end.
// With a moment id, the moment is inspected by id and the range arguments are passed
// on as given (their relation is not tested). Without it, the video id and a non-empty
// range are required. Times travel as doubles.
std::expected<json::Object, std::string> inspect_moment_params(std::span<const Arg> args,
                                                               const json::Object& arguments) {
    // These positions match the ROLES list in table_is_consistent; change the two together.
    const Arg& moment = args[0];
    const Arg& video = args[1];
    const Arg& first = args[2];
    const Arg& last = args[3];
    auto number_or_null = [](std::optional<double> n) {
        return n ? json::Value(*n) : json::Value();
    };
    // A blank moment id counts as absent, so such a call needs a video id and a range.
    auto moment_id = optional_string_arg(arguments, moment.name);
    if (!moment_id) return std::unexpected(std::move(moment_id.error()));

    json::Object params;
    // The other three arguments may be missing here, but their types are still tested: a startTime
    // given as the string "3" fails even with a moment id.
    if (*moment_id) {
        auto video_id = optional_string_arg(arguments, video.name);
        if (!video_id) return std::unexpected(std::move(video_id.error()));
        auto start = optional_number_arg(arguments, first.name);
        if (!start) return std::unexpected(std::move(start.error()));
        auto end = optional_number_arg(arguments, last.name);
        if (!end) return std::unexpected(std::move(end.error()));
        params.insert(std::string(moment.key()), **moment_id);
        params.insert(std::string(video.key()), text_or_null_value(*video_id));
        params.insert(std::string(first.key()), number_or_null(*start));
        params.insert(std::string(last.key()), number_or_null(*end));
        return params;
    }

    auto video_id = required_string_arg(arguments, video.name);
    if (!video_id) return std::unexpected(std::move(video_id.error()));
    auto start = optional_number_arg(arguments, first.name);
    if (!start) return std::unexpected(std::move(start.error()));
    if (!*start) return fail(first.name, " is required");
    auto end = optional_number_arg(arguments, last.name);
    if (!end) return std::unexpected(std::move(end.error()));
    if (!*end) return fail(last.name, " is required");
    // Equal times are refused too: 5 to 5 is an empty range, 5 to 5.5 passes.
    if (!(**start < **end)) return fail(last.name, " must be greater than " + std::string(first.name));
    // The null is put in explicitly so that both branches send the same four keys.
    params.insert(std::string(moment.key()), nullptr);
    params.insert(std::string(video.key()), *video_id);
    params.insert(std::string(first.key()), **start);
    params.insert(std::string(last.key()), **end);
    return params;
}

std::expected<json::Object, std::string> build_params(const ToolDescriptor& tool,
                                                      const json::Object& arguments) {
    switch (tool.params) {
    case Params::Members:
        return read_args(tool.args(), arguments, {});
    case Params::SearchOptions:
        return search_options_params(tool.args(), arguments);
    case Params::MomentInspection:
        return inspect_moment_params(tool.args(), arguments);
    case Params::ArgumentsCopy: {
        // Run for its errors alone; the object it builds is dropped.
        auto checked = read_args(tool.args(), arguments, {});
        if (!checked) return std::unexpected(std::move(checked.error()));
        // Sent as the client gave it: texts keep their outer blanks, Unread values such as note go
        // along, and so do keys the table does not list. A change made while reading, such as
        // trimming, has no effect in this form.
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
    const ToolDescriptor* tool = find_tool(name);
    if (tool == nullptr) return std::unexpected(unknown_agent_tool_message(name));
    auto params = build_params(*tool, arguments);
    // The message from the reader goes to the caller unchanged, and no request is built.
    if (!params) return std::unexpected(std::move(params.error()));
    return AgentDaemonRequest{tool->method, std::move(*params)};
}

}  // namespace kavra::agent
