// The request log: one JSON line appended per handled message and per daemon call, for
// looking back at what happened. It tells what was asked and how it went, never what
// was asked for: no argument values, no query values, no results and no credentials.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/client.hpp"
#include "json/value.hpp"
#include "platform/log_file.hpp"

namespace kavra::gateway {

// What the log may tell about one message, taken from it before it is handled.
struct MessageFacts {
    bool notification = false;
    kavra::json::Value id;              // null when the message has none to give
    std::optional<std::string> method;  // when it is a string
    std::optional<std::string> tool;    // tools/call: the tool name
    std::optional<std::string> uri;     // resources/read: the URI without its query
    // Texts the log never shows, longest first: the message's argument values and the
    // URI's query. Error texts may repeat them.
    std::vector<std::string> withheld;
};

class RequestLog {
public:
    // Opens the file for appending, creating it with mode 0600. The error is the
    // operating system's description.
    static std::expected<RequestLog, std::string> open(const std::string& path);

    // The line of a message (facts null: a line that is no JSON text): its outcome ("ok",
    // "cancelled" or the error text), the bytes of the request and of the response (0
    // when there is none), and how long it took.
    void log_message(const MessageFacts* facts, std::string_view outcome, std::uint64_t bytes_in,
                     std::uint64_t bytes_out, std::chrono::microseconds duration);
    // The line of one daemon call made for the message with these facts.
    void log_daemon_call(const MessageFacts* facts, std::string_view daemon_method,
                         const kavra::daemon::DaemonCallStats& stats, std::string_view outcome,
                         std::chrono::microseconds duration);

private:
    explicit RequestLog(platform::AppendFile file) : file_(std::move(file)) {}
    static kavra::json::Object line_for_message(const MessageFacts* facts, std::string_view outcome,
                                                std::chrono::microseconds duration);
    // Writes the line; a failure loses the line and nothing else.
    void append(const kavra::json::Value& line);

    platform::AppendFile file_;
};

}  // namespace kavra::gateway
