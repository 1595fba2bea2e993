// The settings from the environment, checked once at start-up. A value that cannot be
// used is refused with a message that names the variable, the value and what the
// variable accepts: a typo must never leave a guard off without a word.
#include "gateway/settings.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <span>

#include "agent/tool_descriptor.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

namespace {

constexpr std::string_view ON_WORDS[] = {"1", "true", "yes", "on"};
// An off word is accepted as well as an on word, so that an explicit "off" differs from a typo,
// which is refused.
constexpr std::string_view OFF_WORDS[] = {"0", "false", "no", "off"};
constexpr std::string_view ON_OFF_ACCEPTED = "1, true, yes or on, or 0, false, no or off (any case)";
constexpr std::string_view BYTES_ACCEPTED = "a positive integer (bytes)";
// libcurl takes its time limit as a long; 2^31 - 1 ms (about 24.8 days) is the most it
// takes everywhere.
constexpr std::uint64_t MAX_DAEMON_TIMEOUT_MS = INT_MAX;
// The number is MAX_DAEMON_TIMEOUT_MS written out; the two must change together or the message
// names the wrong limit.
constexpr std::string_view TIMEOUT_ACCEPTED = "a positive integer of milliseconds up to 2147483647";
constexpr std::string_view TEXT_CONTENT_ACCEPTED = "summary or json (any case)";
// The 64 repeats MAX_CONCURRENCY from the header as text and must follow it.
constexpr std::string_view CONCURRENCY_ACCEPTED = "a positive integer from 1 to 64 (daemon calls at once)";
constexpr std::string_view LOG_FILE_ACCEPTED = "the path of a file it can create or append to";

// The whole value must match a word, ASCII case aside: "YES" matches "yes", "yes please" does not.
bool is_one_of(std::string_view value, std::span<const std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text::iequals_ascii(value, w); });
}

// A decimal integer from 1 to `max`, digits only.
std::optional<std::uint64_t> positive_integer(std::string_view digits, std::uint64_t max) {
    // std::from_chars stops at the first character it cannot use and still succeeds, so without
    // this check "30s" would be read as 30.
    if (digits.empty() || !std::ranges::all_of(digits, text::is_ascii_digit<char>)) return std::nullopt;
    std::uint64_t value = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits fails through r.ec, and zero is refused however it is
    // written, as "0" or "000". Leading zeros are otherwise harmless: "007" gives 7.
    if (r.ec != std::errc() || value == 0 || value > max) return std::nullopt;
    return value;
}

// "invalid NAME value \"VALUE\": expected ACCEPTED".
std::string setting_error(std::string_view variable, std::string_view value, std::string_view accepted) {
    std::string text = "invalid " + std::string(variable) + " value ";
    // Bytes that are not UTF-8 are not echoed; a fixed note takes the place of the value.
    if (text::find_utf8_error(value)) {
        text += "(not UTF-8)";
    } else {
        json::write_string(value, text);  // quoted and escaped: the message stays one line
    }
    text += ": expected ";
    text += accepted;
    return text;
}

// The result converts to a std::expected of any value type with a string error, so both
// read_hidden_tools and read_settings can return it directly.
std::unexpected<std::string> refused(std::string_view variable, const VariableValue& value,
                                     std::string_view accepted) {
    return std::unexpected(setting_error(variable, value.text, accepted));
}

// The tools that tools/list and tools/call leave out.
std::expected<std::vector<std::string>, std::string> read_hidden_tools() {
    bool read_only = false;
    if (auto value = read_variable(READ_ONLY_VARIABLE)) {
        read_only = value->utf8 && is_one_of(value->text, ON_WORDS);
        // Reached with read_only false for an off word too, so only a value in neither list is
        // refused.
        if (!read_only && !(value->utf8 && is_one_of(value->text, OFF_WORDS)))
            return refused(READ_ONLY_VARIABLE, *value, ON_OFF_ACCEPTED);
    }
    auto disabled_value = read_variable(DISABLED_TOOLS_VARIABLE);
    if (!read_only && !disabled_value) return std::vector<std::string>{};

    const std::span<const kavra::agent::ToolDescriptor> catalogue = kavra::agent::tool_descriptors();
    std::vector<std::string_view> disabled;
    if (disabled_value) {
        // Built before the value is examined, because both refusals below quote the catalogue's
        // names.
        std::string accepted = "comma-separated tool names from ";
        for (const auto& spec : catalogue) {
            // Comparing addresses finds the first element, which works only because spec is a
            // reference into the catalogue and not a copy.
            if (&spec != &catalogue.front()) accepted += ", ";
            accepted += spec.name;
        }
        if (!disabled_value->utf8) return refused(DISABLED_TOOLS_VARIABLE, *disabled_value, accepted);
        // Appends to `accepted` itself, so it may run only once; the caller returns its result at
        // once.
        auto unknown = [&](std::string_view name) {
            accepted += "; ";
            json::write_string(name, accepted);
            accepted += " is not one of them";
            return refused(DISABLED_TOOLS_VARIABLE, *disabled_value, accepted);
        };
        std::string_view rest = disabled_value->text;
        // For "a, b" the first pass takes "a" and leaves " b"; the second finds no comma, trims to
        // "b" and stops. A trailing comma, as in "a,", leaves an empty name, which is looked up
        // like any other.
        for (;;) {
            const std::size_t comma = rest.find(',');
            std::string_view name = text::trim_unicode_whitespace(rest.substr(0, comma));
            if (std::ranges::find(catalogue, name, &kavra::agent::ToolDescriptor::name) == catalogue.end())
                return unknown(name);
            disabled.push_back(name);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    std::vector<std::string> hidden;
    // Walking the catalogue and not the disabled names keeps its order and adds a tool once, even
    // if it is named twice or is also hidden by read-only mode.
    for (const auto& spec : catalogue) {
        if ((read_only && spec.access == kavra::agent::Access::Writes) ||
            std::ranges::find(disabled, spec.name) != disabled.end())
            hidden.emplace_back(spec.name);
    }
    return hidden;
}

}  // namespace

std::optional<VariableValue> read_variable(std::string_view name) {
    // The name is copied because getenv needs a terminated string, which a view does not promise.
    // The text returned is a view into the environment, valid only while the variable is left
    // unchanged.
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) return std::nullopt;
    std::string_view value(raw);
    if (text::find_utf8_error(value)) return VariableValue{value, false};
    value = text::trim_unicode_whitespace(value);
    if (value.empty()) return std::nullopt;
    return VariableValue{value, true};
}

// Stops at the first variable refused, so one message is reported even when several values are
// bad. An unset variable leaves its member's default.
std::expected<Settings, std::string> read_settings() {
    Settings settings;
    auto hidden = read_hidden_tools();
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    settings.hidden_tools = std::move(*hidden);

    if (auto value = read_variable(MAX_RESULT_BYTES_VARIABLE)) {
        // The bound is the type's own maximum, so only overflow limits the size.
        auto bytes = value->utf8 ? positive_integer(value->text, UINT64_MAX) : std::nullopt;
        if (!bytes) return refused(MAX_RESULT_BYTES_VARIABLE, *value, BYTES_ACCEPTED);
        settings.max_result_bytes = *bytes;
    }
    if (auto value = read_variable(DAEMON_TIMEOUT_VARIABLE)) {
        auto ms = value->utf8 ? positive_integer(value->text, MAX_DAEMON_TIMEOUT_MS) : std::nullopt;
        if (!ms) return refused(DAEMON_TIMEOUT_VARIABLE, *value, TIMEOUT_ACCEPTED);
        settings.daemon_timeout = std::chrono::milliseconds(*ms);
    }
    if (auto value = read_variable(LOG_FILE_VARIABLE)) {
        if (!value->utf8) return refused(LOG_FILE_VARIABLE, *value, LOG_FILE_ACCEPTED);
        // Copies the text, so the settings do not depend on the environment afterwards.
        settings.log_file = value->text;
    }
    if (auto value = read_variable(TEXT_CONTENT_VARIABLE)) {
        if (value->utf8 && text::iequals_ascii(value->text, "summary")) {
            settings.text_content = TextContent::summary;
        } else if (value->utf8 && text::iequals_ascii(value->text, "json")) {
            settings.text_content = TextContent::json;
        } else {
            return refused(TEXT_CONTENT_VARIABLE, *value, TEXT_CONTENT_ACCEPTED);
        }
    }
    if (auto value = read_variable(CONCURRENCY_VARIABLE)) {
        auto n = value->utf8 ? positive_integer(value->text, MAX_CONCURRENCY) : std::nullopt;
        if (!n) return refused(CONCURRENCY_VARIABLE, *value, CONCURRENCY_ACCEPTED);
        settings.concurrency = static_cast<unsigned>(*n);
    }
    return settings;
}

std::string log_file_error(std::string_view path, std::string_view reason) {
    return setting_error(LOG_FILE_VARIABLE, path,
                         std::string(LOG_FILE_ACCEPTED) + " (opening it failed: " + std::string(reason) + ")");
}

// Names are compared exactly, case included.
bool is_tool_hidden(const Settings& settings, std::string_view name) {
    return std::ranges::find(settings.hidden_tools, name) != settings.hidden_tools.end();
}

}  // namespace kavra::gateway
