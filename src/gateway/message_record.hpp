// One message as the settings see it: the facts the request log may tell, taken before
// it is handled, and what is done with its response (held to the result limit, written
// in the log). Without a result limit and a log, a record does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/request_log.hpp"
#include "json/read.hpp"

namespace kavra::gateway {

struct Context;

// handle_message with what the settings add around it: the response held to the result
// limit, and the message in the request log. `line_bytes` is the size of the line the
// message came on, absent for a member of a batch.
std::optional<json::Value> answer_message(json::Value message, std::optional<std::size_t> line_bytes,
                                          const Context& context);
// The same for a line that is no JSON text: its parse-error response.
json::Value answer_unreadable_line(std::string message, std::size_t line_bytes, const Context& context);

// The log's outcome of a request cancelled by the client.
inline constexpr std::string_view CANCELLED_OUTCOME = "cancelled";

class MessageRecord {
public:
    // `line_bytes` is the size of the line the message came on, absent for a member of a
    // batch.
    MessageRecord(const json::Value& message, std::optional<std::size_t> line_bytes, const Context& context);

    // The facts its daemon calls are logged with; null when nothing is observed.
    const MessageFacts* facts() const { return observed_ ? &facts_ : nullptr; }
    // The response held to the result limit, and the message's line in the log.
    void finish(std::optional<json::Value>& response, const Context& context) const;
    // The message's line in the log for a request the client cancelled: no response.
    void finish_cancelled(const Context& context) const;

private:
    bool observed_;
    MessageFacts facts_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t bytes_in_ = 0;
};

}  // namespace kavra::gateway
