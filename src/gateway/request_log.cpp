/*
 * Turns messages and daemon calls into lines of compact JSON and appends them to a file. Both
 * logging methods start from the same object, filled by line_for_message with the time, duration,
 * outcome and message facts, then add their own byte counts. Withheld texts are masked in the
 * outcome before append serializes the object.
 */
#include "gateway/request_log.hpp"

#include <utility>

#include "json/write.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

// What stands in a logged text where a withheld value stood.
constexpr std::string_view WITHHELD_MARK = "***";

// The text with every withheld value replaced.
std::string without_withheld(std::string_view text, const std::vector<std::string>& withheld) {
    std::string out(text);
    for (const std::string& value : withheld) {
        // An empty value is found at every position, so the loop below would insert marks without
        // end.
        if (value.empty()) continue;
        // The search resumes behind the mark just written, or a value of "*" would match its own
        // replacement forever. Longer values must come first: with "ab" before "abc", the text
        // "abc" would become "***c".
        for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + WITHHELD_MARK.size()))
            out.replace(at, value.size(), WITHHELD_MARK);
    }
    return out;
}

}  // namespace

std::expected<RequestLog, std::string> RequestLog::open(const std::string& path) {
    auto file = platform::AppendFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return RequestLog(std::move(*file));
}

json::Object RequestLog::line_for_message(const MessageFacts* message, std::string_view outcome,
                                          std::chrono::microseconds duration) {
    json::Object line;
    line.insert("time", platform::utc_now());
    line.insert("durationUs", duration.count());
    if (message == nullptr) {
        line.insert("outcome", outcome);
        return line;
    }
    if (!message->notification) line.insert("id", message->id);
    // With facts, the method key is there even when null; tool and uri appear only when known.
    line.insert("method", message->method ? Value(*message->method) : Value());
    if (message->tool) line.insert("tool", *message->tool);
    if (message->uri) line.insert("uri", *message->uri);
    line.insert("outcome", without_withheld(outcome, message->withheld));
    return line;
}

void RequestLog::log_message(const MessageFacts* facts, std::string_view outcome, std::uint64_t bytes_in,
                             std::uint64_t bytes_out, std::chrono::microseconds duration) {
    json::Object line = line_for_message(facts, outcome, duration);
    line.insert("bytesIn", bytes_in);
    line.insert("bytesOut", bytes_out);
    append(Value(std::move(line)));
}

void RequestLog::log_daemon_call(const MessageFacts* facts, std::string_view daemon_method,
                                 const kavra::daemon::DaemonCallStats& stats, std::string_view outcome,
                                 std::chrono::microseconds duration) {
    json::Object line = line_for_message(facts, outcome, duration);
    line.insert("daemonMethod", daemon_method);
    // A status of 0 is logged as null.
    line.insert("httpStatus", stats.http_status != 0 ? Value(stats.http_status) : Value());
    // Out is what the gateway sent, in what it received, as for messages.
    line.insert("bytesIn", stats.bytes_received);
    line.insert("bytesOut", stats.bytes_sent);
    append(Value(std::move(line)));
}

void RequestLog::append(const Value& line) {
    std::string text;
    json::write_compact(line, text);
    // Added before the write, so a line and its end go to the file in one append.
    text.push_back('\n');
    file_.append(text);
}

}  // namespace kavra::gateway
