// What describes one agent tool: its name, access, description and daemon method, and
// for each argument its kind, reading rule, cap, default and daemon key. The table of
// the 22 tools (tool_descriptors.cpp) is the one source of both the input schemas that
// clients see and the translation of a call into a daemon request.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kavra::agent {

// The two tools the gateway answers from the help catalogue, without the daemon.
inline constexpr std::string_view LIST_HELP_TOPICS_TOOL = "kavra_list_help_topics";
inline constexpr std::string_view GET_HELP_TOPIC_TOOL = "kavra_get_help_topic";

enum class Access : bool { ReadOnly, Writes };

// The argument's type in the input schema.
enum class Kind {
    String,       // {"type":"string"}
    Integer,      // {"type":"integer"}; never required
    Number,       // {"type":"number"}; never required
    StringArray,  // {"items":{"type":"string"},"type":"array"}
    StringEnum,   // {"enum":[values],"type":"string"}
    HelpTopicId,  // a StringEnum of the help catalogue's topic ids, in its order
    Object,       // {"type":"object"}
    NotArgument,  // no argument at all: a params member the daemon expects, always null
};

// How the translation reads the argument, and what it puts into the params.
enum class Read {
    Unread,            // schema only: copied with the arguments, or read by the tool's own form
    RequiredText,      // the trimmed text; "{} is required" when absent or blank
    Text,              // the trimmed text; when absent the default text, or null without one
    Choice,            // as Text, but it must be one of the values, matched exactly
    TextList,          // the trimmed non-blank entries, or null when absent
    RequiredTextList,  // as TextList, but absent or empty is "{} is required"
    SignedCount,       // a signed integer clamped to 1..cap; the default count when absent
    SmallCount,        // an integer from 0 to 2^32-1 clamped to 1..cap; the default count when absent
    SignedInteger,     // an integer from -2^63 to 2^63-1 unchanged, or null when absent
    PayloadObject,     // must hold an object; puts nothing of its own (null)
    Null,              // reads nothing; the member is null
};

// What the params object of the daemon request is made of.
enum class Params {
    Members,           // one member per argument, under its daemon key; no arguments make {}
    SearchOptions,     // the members fill the search options object, sent under "options"
    MomentInspection,  // four arguments, the moment id, the video id and a range's start and
                       // end (two texts, two numbers), in two forms; see the translation
    ArgumentsCopy,     // the arguments only validate; they go out as the caller gave them
};

struct Arg {
    std::string_view name;
    Kind kind = Kind::String;
    bool required = false;  // listed under "required" in the schema
    std::string_view description = {};
    std::span<const std::string_view> values = {};  // StringEnum
    Read read = Read::Unread;
    std::string_view default_text = {};  // Text, Choice
    std::int64_t default_count = 0;      // SignedCount, SmallCount
    std::int64_t cap = 0;                // SignedCount, SmallCount
    std::string_view daemon_key = {};    // when it is not the argument's name

    constexpr std::string_view key() const { return daemon_key.empty() ? name : daemon_key; }
    constexpr bool in_schema() const { return kind != Kind::NotArgument; }

    // Modifiers for writing the table.
    constexpr Arg sent_as(std::string_view key) const {
        Arg a = *this;
        a.daemon_key = key;
        return a;
    }
    constexpr Arg or_default(std::string_view text) const {
        Arg a = *this;
        a.default_text = text;
        return a;
    }
    constexpr Arg read_as(Read rule) const {
        Arg a = *this;
        a.read = rule;
        return a;
    }
    // Clamped to 1..cap; `fallback` when absent.
    constexpr Arg count(Read rule, std::int64_t fallback, std::int64_t upper) const {
        Arg a = *this;
        a.read = rule;
        a.default_count = fallback;
        a.cap = upper;
        return a;
    }
};

// The argument kinds, each read by default as its kind is most often read; `read_as`,
// `or_default`, `count` and `sent_as` change that.
constexpr Arg required_string(std::string_view name, std::string_view description) {
    return {.name = name, .kind = Kind::String, .required = true, .description = description,
            .read = Read::RequiredText};
}
constexpr Arg optional_string(std::string_view name, std::string_view description) {
    return {.name = name, .kind = Kind::String, .description = description, .read = Read::Text};
}
constexpr Arg integer(std::string_view name, std::string_view description) {
    return {.name = name, .kind = Kind::Integer, .description = description, .read = Read::SignedInteger};
}
constexpr Arg number(std::string_view name, std::string_view description) {
    return {.name = name, .kind = Kind::Number, .description = description, .read = Read::Unread};
}
constexpr Arg required_string_array(std::string_view name, std::string_view description) {
    return {.name = name, .kind = Kind::StringArray, .required = true, .description = description,
            .read = Read::RequiredTextList};
}
constexpr Arg optional_string_array(std::string_view name, std::string_view description) {
    return {.name = name, .kind = Kind::StringArray, .description = description, .read = Read::TextList};
}
constexpr Arg required_enum(std::string_view name, std::string_view description,
                            std::span<const std::string_view> values) {
    return {.name = name, .kind = Kind::StringEnum, .required = true, .description = description,
            .values = values, .read = Read::RequiredText};
}
constexpr Arg optional_enum(std::string_view name, std::string_view description,
                            std::span<const std::string_view> values) {
    return {.name = name, .kind = Kind::StringEnum, .description = description, .values = values,
            .read = Read::Text};
}
constexpr Arg help_topic_id(std::string_view name, std::string_view description) {
    return {.name = name, .kind = Kind::HelpTopicId, .required = true, .description = description,
            .read = Read::RequiredText};
}
// Always named "payload" and always required.
constexpr Arg payload(std::string_view description) {
    return {.name = "payload", .kind = Kind::Object, .required = true, .description = description,
            .read = Read::PayloadObject};
}
// A params member the daemon expects that no argument fills: always null.
constexpr Arg null_member(std::string_view key) {
    return {.name = key, .kind = Kind::NotArgument, .read = Read::Null};
}

// Arguments per tool, at most; the unused places have an empty name.
inline constexpr std::size_t MAX_ARGS = 11;

struct ToolDescriptor {
    std::string_view name;
    Access access = Access::ReadOnly;
    std::string_view description;
    std::string_view method;  // the daemon method that carries the call out
    Params params = Params::Members;
    Arg arg_slots[MAX_ARGS] = {};  // in reading order: the first failure wins

    constexpr std::span<const Arg> args() const {
        std::size_t n = 0;
        while (n < MAX_ARGS && !arg_slots[n].name.empty()) ++n;
        return {arg_slots, n};
    }
};

// The 22 tools in catalogue order: the order of tools/list.
std::span<const ToolDescriptor> tool_descriptors();

// The tool with this name, byte for byte; null for a name outside the catalogue.
const ToolDescriptor* find_tool(std::string_view name);

}  // namespace kavra::agent
