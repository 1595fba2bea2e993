// What the settings add around each message: its response held to the result limit,
// its lines in the request log, and its daemon calls within the time limit. Without
// those settings a message is answered and nothing else happens.
#include "gateway/message_record.hpp"

#include <algorithm>
#include <string>

#include "agent/agent_contract.hpp"
#include "gateway/daemon_port.hpp"
#include "json/write.hpp"
#include "text/text.hpp"
#include "gateway/context.hpp"
#include "gateway/dispatch.hpp"
#include "gateway/jsonrpc.hpp"
#include "gateway/resources.hpp"
#include "gateway/tools.hpp"
#include "gateway/request_log.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

using Clock = std::chrono::steady_clock;

// How to make a result smaller, in the text of a result over the limit.
constexpr std::string_view ASK_FOR_LESS =
    "ask for less: another transcript layer, a time range (kavra_inspect_moment), or a smaller limit";

std::chrono::microseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// Every string inside a value, trimmed as the tools trim their arguments.
void collect_strings(const Value& value, std::vector<std::string>& out) {
    if (const std::string* s = value.if_string()) {
        std::string_view trimmed = text::trim_unicode_whitespace(*s);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    } else if (const json::Array* a = value.if_array()) {
        for (const Value& e : *a) collect_strings(e, out);
    } else if (const json::Object* o = value.if_object()) {
        for (const json::Member& m : *o) collect_strings(m.value, out);
    }
}

MessageFacts facts_of(const Value& message, bool for_log) {
    MessageFacts facts;
    const json::Object* request = message.if_object();
    if (request == nullptr) return facts;
    const Value* id = request->find("id");
    facts.notification = id == nullptr;
    if (id != nullptr && for_log) facts.id = *id;
    const Value* method = request->find("method");
    if (method == nullptr || !method->is_string()) return facts;
    facts.method = method->as_string();
    const Value* params = request->find("params");
    if (params == nullptr) return facts;
    if (facts.method == "tools/call") {
        if (const Value* name = params->find("name"); name != nullptr && name->is_string()) facts.tool = name->as_string();
        if (const Value* arguments = params->find("arguments"); arguments != nullptr && for_log)
            collect_strings(*arguments, facts.withheld);
    } else if (facts.method == "resources/read") {
        const Value* uri = params->find("uri");
        if (uri == nullptr || !uri->is_string()) return facts;
        const std::string& text = uri->as_string();
        const std::size_t question = text.find('?');
        facts.uri = text.substr(0, question);
        if (question != std::string::npos && question + 1 < text.size() && for_log) {
            facts.withheld.push_back(text.substr(question + 1));
            // The daemon is sent the layer decoded, and may repeat it.
            auto target = parse_resource_uri(text);
            if (auto* transcript = target ? std::get_if<resource::Transcript>(&*target) : nullptr)
                facts.withheld.push_back(std::move(transcript->layer));
        }
    }
    std::ranges::sort(facts.withheld, std::ranges::greater{}, &std::string::size);
    return facts;
}

// What the log records as the outcome: "ok", or the error text of an error response or
// of a tool result marked as an error.
std::string_view outcome_of(const std::optional<Value>& response) {
    if (!response) return "ok";
    if (const Value* error = response->find("error")) return error->find("message")->as_string();
    const Value* result = response->find("result");
    const Value* is_error = result != nullptr ? result->find("isError") : nullptr;
    if (is_error != nullptr && is_error->is_bool() && is_error->as_bool())
        return result->find("content")->as_array().front().find("text")->as_string();
    return "ok";
}

bool is_limited(const MessageFacts& facts) {
    return facts.method == "tools/call" || facts.method == "resources/read";
}

// A success response over the limit becomes a tool result marked as an error (tools/call)
// or an internal error (resources/read) that says so. Error responses stay as they are.
void hold_to_limit(Value& response, const MessageFacts& facts, std::uint64_t line_size, std::uint64_t limit) {
    json::Object& object = response.as_object();
    Value* result = object.find("result");
    if (result == nullptr) return;
    std::string text = (facts.tool ? *facts.tool : facts.uri.value_or("")) + " result too large: the response would be " +
                       std::to_string(line_size) + " bytes, over the limit of " + std::to_string(limit) +
                       " set by " + std::string(MAX_RESULT_BYTES_VARIABLE) + "; " + std::string(ASK_FOR_LESS);
    if (facts.tool) {
        // The tool result's members are replaced; any other member of the result stays.
        Value replacement = build_tool_result(true, text, json::Object{{"error", text}});
        for (json::Member& member : replacement.as_object())
            result->as_object().insert(std::move(member.name), std::move(member.value));
        return;
    }
    Value id = std::move(*object.find("id"));
    response = jsonrpc_error(std::move(id), INTERNAL_ERROR, std::move(text));
}

}  // namespace

MessageRecord::MessageRecord(const Value& message, std::optional<std::size_t> line_bytes, const Context& context)
    : observed_(context.settings.max_result_bytes || context.log != nullptr) {
    if (!observed_) return;
    start_ = Clock::now();
    facts_ = facts_of(message, context.log != nullptr);
    bytes_in_ = line_bytes ? *line_bytes : context.log != nullptr ? json::compact_size(message) : 0;
}

void MessageRecord::finish(std::optional<Value>& response, const Context& context) const {
    if (!observed_) return;
    const std::optional<std::uint64_t>& limit = context.settings.max_result_bytes;
    const bool limited = limit && is_limited(facts_);
    std::uint64_t bytes_out = 0;
    if (response && (limited || context.log != nullptr)) {
        bytes_out = json::compact_size(*response);
        // The line is the compact text and its line feed.
        if (limited && bytes_out + 1 > *limit) {
            hold_to_limit(*response, facts_, bytes_out + 1, *limit);
            bytes_out = json::compact_size(*response);
        }
    }
    if (context.log != nullptr) context.log->log_message(&facts_, outcome_of(response), bytes_in_, bytes_out, since(start_));
}

void MessageRecord::finish_cancelled(const Context& context) const {
    if (context.log != nullptr) context.log->log_message(&facts_, CANCELLED_OUTCOME, bytes_in_, 0, since(start_));
}

namespace {

// Makes every daemon call on the spot, in the log with the facts of one message.
class OnTheSpot final : public DaemonPort {
public:
    OnTheSpot(const Context& context, const MessageFacts* facts) : context_(context), facts_(facts) {}
    bool start(PendingCall& call) override {
        call.outcome = perform_daemon_call(context_, facts_, call.method, std::move(call.params));
        return false;
    }
    void withdraw(PendingCall&) noexcept override {}  // it never has a call

private:
    const Context& context_;
    const MessageFacts* facts_;
};

}  // namespace

std::optional<Value> answer_message(Value message, std::optional<std::size_t> line_bytes, const Context& context) {
    const MessageRecord record(message, line_bytes, context);
    OnTheSpot port(context, record.facts());
    Context here = context;
    here.daemon = &port;
    std::optional<Value> response = handle_message(std::move(message), here);
    record.finish(response, context);
    return response;
}

Value answer_unreadable_line(std::string message, std::size_t line_bytes, const Context& context) {
    const Clock::time_point start = Clock::now();
    Value response = jsonrpc_error(Value(), PARSE_ERROR, message);
    if (context.log != nullptr) {
        const MessageFacts facts;
        context.log->log_message(&facts, message, line_bytes, json::compact_size(response), since(start));
    }
    return response;
}

void log_daemon_call(const Context& context, const MessageFacts* facts, std::string_view method,
                     const daemon::DaemonCallStats& stats, const DaemonOutcome& outcome, Clock::time_point start) {
    if (context.log == nullptr) return;
    context.log->log_daemon_call(facts, method, stats, outcome ? std::string_view("ok") : std::string_view(outcome.error()),
                                 since(start));
}

}  // namespace kavra::gateway
