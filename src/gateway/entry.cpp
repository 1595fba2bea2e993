// The main task, the daemon endpoint and the start-up of the settings.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/entry.hpp"
#include "gateway/context.hpp"
#include "gateway/identity.hpp"
#include "gateway/settings.hpp"
#include "gateway/stdio_loop.hpp"
#include "gateway/request_log.hpp"
#include "platform/stdio.hpp"

namespace kavra::gateway {

namespace {

constexpr std::string_view DEFAULT_DAEMON_RPC_URL = "http://127.0.0.1:59666/v1/rpc-json";
// Tried in this order, and the first one with a usable value wins; a blank or non-UTF-8 value
// counts as absent, so the next name is tried.
constexpr std::string_view URL_VARIABLES[] = {"KAVRA_MCP_DAEMON_RPC_URL", "KAVRA_DAEMON_RPC_HTTP_URL",
                                              "KAVRA_DAEMON_RPC_URL"};
constexpr std::string_view PORT_VARIABLE = "KAVRA_DAEMON_PORT";

// The variable's value trimmed of Unicode white space; nothing when it is unset, not
// UTF-8 or blank.
std::optional<std::string_view> endpoint_variable(std::string_view name) {
    auto value = read_variable(name);
    if (!value || !value->utf8) return std::nullopt;
    return value->text;
}

std::string normalise_endpoint(std::string_view text) {
    std::string url;
    if (text.starts_with("ws://")) {
        url = "http://";
        url += text.substr(5);
    } else if (text.starts_with("wss://")) {
        url = "https://";
        url += text.substr(6);
    } else {
        url = text;
    }
    // Only the very end is tested, so a URL that already ends in "/v1/rpc-json", or has a slash or
    // query after the path, stays as it is.
    if (url.ends_with("/v1/rpc")) url += "-json";
    return url;
}

// The one kind of line the gateway writes to standard error: "[kavra-mcp] MESSAGE".
void write_error_line(std::string_view message) {
    std::string line = "[";
    line += SERVER_NAME;
    line += "] ";
    line += message;
    line += '\n';
    platform::write_stderr(line);
}

// The version or help text on standard output; a failure has nowhere to be told.
void write_text(std::string_view text) {
    std::vector<std::string_view> pieces{text};
    (void)platform::write_stdout(pieces);
}

// An argument must equal one of the names in full: "-Vh" or "--version=1" matches nothing.
bool has_option(std::span<const std::string_view> args, std::string_view long_name, std::string_view short_name) {
    return std::ranges::any_of(args, [&](std::string_view a) { return a == long_name || a == short_name; });
}

}  // namespace

std::string resolve_daemon_rpc_url() {
    for (std::string_view name : URL_VARIABLES) {
        if (auto value = endpoint_variable(name)) return normalise_endpoint(*value);
    }
    if (auto port = endpoint_variable(PORT_VARIABLE)) {
        return "http://127.0.0.1:" + std::string(*port) + "/v1/rpc-json";
    }
    return std::string(DEFAULT_DAEMON_RPC_URL);
}

// Both informational options return before the environment is read, so they work even when a
// setting is unusable. Status 1 means the loop itself failed, as opposed to start-up.
int run_gateway(std::span<const std::string_view> args) {
    const std::string version_line = std::string(SERVER_NAME) + " " + std::string(SERVER_VERSION) + "\n";
    // The version option wins wherever it stands.
    if (has_option(args, "--version", "-V")) {
        write_text(version_line);
        return 0;
    }
    if (has_option(args, "--help", "-h")) {
        write_text(version_line +
                   "\nRuns the Kavra MCP stdio gateway. Configure this binary as a local stdio "
                   "MCP server in Codex, Claude Code, or Claude Desktop.\n");
        return 0;
    }
    // Context holds only a view of this string, so it must stay alive until the loop returns.
    const std::string endpoint = resolve_daemon_rpc_url();
    auto settings = read_settings();
    if (!settings) {
        write_error_line(settings.error());
        return START_UP_ERROR_STATUS;
    }
    // Declared outside the block below because Context keeps a bare pointer to the log for the
    // whole loop; it stays empty when no log file is set, and the pointer is then null.
    std::optional<RequestLog> log;
    if (!settings->log_file.empty()) {
        auto opened = RequestLog::open(settings->log_file);
        if (!opened) {
            write_error_line(log_file_error(settings->log_file, opened.error()));
            return START_UP_ERROR_STATUS;
        }
        log = std::move(*opened);
    }
    auto outcome = run_stdio_loop(Context{endpoint, *settings, log ? &*log : nullptr});
    if (!outcome) {
        write_error_line(outcome.error());
        return 1;
    }
    return 0;
}

}  // namespace kavra::gateway
