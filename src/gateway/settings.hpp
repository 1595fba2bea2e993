// The gateway's settings: environment variables read once at start-up, beside the
// daemon endpoint. Each one unset or blank leaves the gateway as it is without it; a
// value that cannot be used stops the gateway before it reads a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::gateway {

inline constexpr std::string_view READ_ONLY_VARIABLE = "KAVRA_MCP_READ_ONLY";
inline constexpr std::string_view DISABLED_TOOLS_VARIABLE = "KAVRA_MCP_DISABLED_TOOLS";
inline constexpr std::string_view MAX_RESULT_BYTES_VARIABLE = "KAVRA_MCP_MAX_RESULT_BYTES";
inline constexpr std::string_view DAEMON_TIMEOUT_VARIABLE = "KAVRA_MCP_DAEMON_TIMEOUT_MS";
inline constexpr std::string_view LOG_FILE_VARIABLE = "KAVRA_MCP_LOG_FILE";
inline constexpr std::string_view TEXT_CONTENT_VARIABLE = "KAVRA_MCP_TEXT_CONTENT";
inline constexpr std::string_view CONCURRENCY_VARIABLE = "KAVRA_MCP_CONCURRENCY";

// The most daemon calls the concurrent mode lets be outstanding at once.
inline constexpr unsigned MAX_CONCURRENCY = 64;

// What the text content of a successful tool result holds besides the summary line.
enum class TextContent {
    summary,  // the summary alone
    json,     // the summary, then the compact JSON of the data
};

struct Settings {
    // Tools that tools/list leaves out and tools/call treats as unknown, in catalogue
    // order: the tools that write in read-only mode, and the disabled ones.
    std::vector<std::string> hidden_tools;
    // The longest response line (its line feed included) that tools/call and
    // resources/read may answer with.
    std::optional<std::uint64_t> max_result_bytes;
    // The longest a daemon call may take.
    std::optional<std::chrono::milliseconds> daemon_timeout;
    // Where the request log is appended; empty: no log.
    std::string log_file;
    TextContent text_content = TextContent::summary;
    // Concurrent mode: how many daemon calls may be outstanding at once, input read on
    // meanwhile. None: one message at a time.
    std::optional<unsigned> concurrency;
};

// The settings with every variable unset.
inline const Settings UNSET_SETTINGS{};

// What an environment variable holds, trimmed of Unicode white space; nothing when it
// is unset or blank. A value that is not UTF-8 comes back untrimmed with `utf8` false.
struct VariableValue {
    std::string_view text;
    bool utf8 = true;
};
std::optional<VariableValue> read_variable(std::string_view name);

// The settings from the environment. The error is the start-up message naming the
// variable, its value and what it accepts.
std::expected<Settings, std::string> read_settings();

// The start-up message for a log file that cannot be opened, with the reason.
std::string log_file_error(std::string_view path, std::string_view reason);

bool is_tool_hidden(const Settings& settings, std::string_view name);

}  // namespace kavra::gateway
