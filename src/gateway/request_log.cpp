#include "gateway/request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "gateway/write_all.hpp"
#include "json/write.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

// What stands in a logged text where a withheld value stood.
constexpr std::string_view WITHHELD_MARK = "***";

// "2026-07-28T09:41:07.123456Z".
std::string utc_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[128];  // room for any int the compiler cannot rule out
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec / 1000));
    return text;
}

// The text with every withheld value replaced.
std::string without_withheld(std::string_view text, const std::vector<std::string>& withheld) {
    std::string out(text);
    for (const std::string& value : withheld) {
        if (value.empty()) continue;
        for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + WITHHELD_MARK.size()))
            out.replace(at, value.size(), WITHHELD_MARK);
    }
    return out;
}

}  // namespace

std::expected<RequestLog, std::string> RequestLog::open(const std::string& path) {
    // Never blocks: a full pipe loses lines rather than delaying answers.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return RequestLog(fd);
}

RequestLog::RequestLog(RequestLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

RequestLog& RequestLog::operator=(RequestLog&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RequestLog::~RequestLog() {
    if (fd_ >= 0) ::close(fd_);
}

json::Object RequestLog::line_for_message(const MessageFacts* message, std::string_view outcome,
                                          std::chrono::microseconds duration) {
    json::Object line;
    line.insert("time", utc_now());
    line.insert("durationUs", duration.count());
    if (message == nullptr) {
        line.insert("outcome", outcome);
        return line;
    }
    if (!message->notification) line.insert("id", message->id);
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
    line.insert("httpStatus", stats.http_status != 0 ? Value(stats.http_status) : Value());
    // Out is what the gateway sent, in what it received, as for messages.
    line.insert("bytesIn", stats.bytes_received);
    line.insert("bytesOut", stats.bytes_sent);
    append(Value(std::move(line)));
}

void RequestLog::append(const Value& line) {
    std::string text;
    json::write_compact(line, text);
    text.push_back('\n');
    // O_APPEND puts each write at the end; one write per line keeps lines whole.
    write_all(fd_, text);
}

}  // namespace kavra::gateway
