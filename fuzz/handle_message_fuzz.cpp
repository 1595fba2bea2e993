// Arbitrary input lines through the message path of the stdio loop, with no daemon: each
// line (split at line feeds, one carriage return dropped, blank lines skipped, the first
// line that is not UTF-8 ending the input as it ends the loop) is read as JSON and handed
// to handle_message, member by member for batches. Every response must be one line of
// JSON that reads back to itself, shaped as a JSON-RPC response with a standard code, and
// a request must get exactly one response. Settings that only observe (a request log and
// a result limit no response reaches) must not change a byte of any response.
#include <algorithm>
#include <cstdint>

#include "agent/agent_contract.hpp"
#include "fuzz_check.hpp"
#include "gateway/gateway.hpp"
#include "gateway/request_log.hpp"

namespace json = kavra::json;
namespace gw = kavra::gateway;

namespace {

constexpr std::int64_t STANDARD_CODES[] = {gw::PARSE_ERROR, gw::INVALID_REQUEST, gw::METHOD_NOT_FOUND,
                                           gw::INVALID_PARAMS, gw::INTERNAL_ERROR};

void check_response_shape(const json::Value& response) {
    const json::Object* o = response.if_object();
    FUZZ_CHECK(o != nullptr);
    FUZZ_CHECK(o->size() == 3);
    const json::Value* version = o->find("jsonrpc");
    FUZZ_CHECK(version && version->is_string() && version->as_string() == "2.0");
    FUZZ_CHECK(o->find("id") != nullptr);
    const json::Value* result = o->find("result");
    const json::Value* error = o->find("error");
    FUZZ_CHECK((result == nullptr) != (error == nullptr));
    if (error) {
        const json::Object* e = error->if_object();
        FUZZ_CHECK(e && e->size() == 2);
        const json::Value* code = e->find("code");
        const json::Value* message = e->find("message");
        FUZZ_CHECK(code && code->is_i64());
        FUZZ_CHECK(std::ranges::find(STANDARD_CODES, code->as_i64()) != std::end(STANDARD_CODES));
        FUZZ_CHECK(message && message->is_string() && !message->as_string().empty());
    }
}

// A request log that writes to /dev/null and a limit no response reaches.
const gw::Context& observing() {
    static gw::RequestLog log = [] {
        auto opened = gw::RequestLog::open("/dev/null");
        FUZZ_CHECK(opened.has_value());
        return std::move(*opened);
    }();
    static const gw::Context context = [] {
        gw::Context c{kavra::fuzz::NO_DAEMON};
        c.settings.max_result_bytes = UINT64_MAX;
        c.log = &log;
        return c;
    }();
    return context;
}

// The message handled plainly, after checking that the observing settings answer it alike.
std::optional<json::Value> handled(json::Value message, std::optional<std::size_t> line_bytes) {
    auto observed = gw::answer_message(message, line_bytes, observing());
    auto plain = gw::handle_message(std::move(message), gw::Context{kavra::fuzz::NO_DAEMON});
    FUZZ_CHECK(observed.has_value() == plain.has_value());
    if (plain) FUZZ_CHECK(json::to_compact(*observed) == json::to_compact(*plain));
    return plain;
}

// Whether handle_message owes this message a response.
bool expects_response(const json::Value& message) {
    const json::Object* o = message.if_object();
    if (o == nullptr) return true;
    return o->find("id") != nullptr;
}

void check_line(std::string_view line) {
    auto parsed = json::parse(line);
    std::optional<json::Value> response;
    if (!parsed) {
        response = gw::jsonrpc_error(json::Value(), gw::PARSE_ERROR, "parse error: " + parsed.error());
    } else if (parsed->is_array()) {
        json::Array members = std::move(parsed->as_array());
        json::Array responses;
        for (json::Value& member : members) {
            const bool owed = expects_response(member);
            auto r = handled(std::move(member), std::nullopt);
            FUZZ_CHECK(r.has_value() == owed);
            if (r) responses.push_back(std::move(*r));
        }
        if (!responses.empty()) response = json::Value(std::move(responses));
    } else {
        const bool owed = expects_response(*parsed);
        response = handled(std::move(*parsed), line.size());
        FUZZ_CHECK(response.has_value() == owed);
    }
    if (!response) return;

    const std::string out = json::to_compact(*response);
    FUZZ_CHECK(out.find('\n') == std::string::npos);
    auto back = json::parse(out);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(json::to_compact(*back) == out);
    if (const json::Array* batch = back->if_array()) {
        FUZZ_CHECK(!batch->empty());
        for (const json::Value& r : *batch) check_response_shape(r);
    } else {
        check_response_shape(*back);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = kavra::fuzz::as_text(data, size);
    while (!input.empty()) {
        const std::size_t nl = input.find('\n');
        std::string_view line = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
        if (json::check_utf8(line)) break;  // the loop ends here
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (kavra::agent::trim_unicode_whitespace(line).empty()) continue;
        check_line(line);
    }
    return 0;
}
