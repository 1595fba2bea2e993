// Arbitrary input lines through the message path of the stdio loop, with no daemon: each
// line (split at line feeds, one carriage return dropped, blank lines skipped, the first
// line that is not UTF-8 ending the input as it ends the loop) is read as JSON and handed
// to handle_message, member by member for batches. Every response must be one line of
// JSON that reads back to itself, shaped as a JSON-RPC response with a standard code, and
// a request must get exactly one response. Settings that only observe (a request log and
// a result limit no response reaches) must not change a byte of any response.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "gateway/dispatch.hpp"
#include "gateway/jsonrpc.hpp"
#include "gateway/message_record.hpp"
#include "gateway/stateless_revision.hpp"
#include "gateway/request_log.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace json = kavra::json;
namespace gw = kavra::gateway;

namespace {

constexpr std::int64_t STANDARD_CODES[] = {gw::PARSE_ERROR, gw::INVALID_REQUEST, gw::METHOD_NOT_FOUND,
                                           gw::INVALID_PARAMS, gw::INTERNAL_ERROR};

// A response to a message that claims the 2026-07-28 era carries resultType on its
// result, one to any other message never does; only the unsupported-version error
// carries data, the requested version and the supported list.
void check_response_shape(const json::Value& response, bool modern) {
    const json::Object* o = response.if_object();
    FUZZ_CHECK(o != nullptr);
    if (const json::Value* method = o->find("method")) {
        // A 2026-07-28 listen is acknowledged by a notification instead.
        FUZZ_CHECK(modern && method->is_string() && method->as_string() == "notifications/subscriptions/acknowledged");
        FUZZ_CHECK(o->size() == 3 && o->find("id") == nullptr);
        return;
    }
    FUZZ_CHECK(o->size() == 3);
    const json::Value* version = o->find("jsonrpc");
    FUZZ_CHECK(version && version->is_string() && version->as_string() == "2.0");
    FUZZ_CHECK(o->find("id") != nullptr);
    const json::Value* result = o->find("result");
    const json::Value* error = o->find("error");
    FUZZ_CHECK((result == nullptr) != (error == nullptr));
    if (result) {
        const json::Value* result_type = result->find("resultType");
        FUZZ_CHECK((result_type != nullptr) == modern);
        FUZZ_CHECK(!modern || (result_type->is_string() && result_type->as_string() == "complete"));
    }
    if (error) {
        const json::Object* e = error->if_object();
        FUZZ_CHECK(e != nullptr);
        const json::Value* code = e->find("code");
        const json::Value* message = e->find("message");
        FUZZ_CHECK(code && code->is_i64());
        FUZZ_CHECK(message && message->is_string() && !message->as_string().empty());
        if (modern && code->as_i64() == gw::UNSUPPORTED_PROTOCOL_VERSION) {
            FUZZ_CHECK(e->size() == 3);
            const json::Value* data = e->find("data");
            FUZZ_CHECK(data && data->is_object() && data->as_object().size() == 2);
            const json::Value* requested = data->find("requested");
            const json::Value* supported = data->find("supported");
            FUZZ_CHECK(requested && requested->is_string());
            FUZZ_CHECK(supported && supported->is_array() && supported->as_array().size() == 1);
        } else if (const json::Value* data = e->find("data")) {
            // A 2026-07-28 resources/read names the URI it could not serve.
            FUZZ_CHECK(modern && e->size() == 3 && code->as_i64() == gw::INVALID_PARAMS);
            FUZZ_CHECK(data->is_object() && data->as_object().size() == 1);
            const json::Value* uri = data->find("uri");
            FUZZ_CHECK(uri && uri->is_string());
        } else {
            FUZZ_CHECK(e->size() == 2);
            FUZZ_CHECK(std::ranges::find(STANDARD_CODES, code->as_i64()) != std::end(STANDARD_CODES));
        }
    }
}

// Whether the message is a request that claims the 2026-07-28 era.
bool message_claims_modern_era(const json::Value& message) {
    const json::Value* params = message.find("params");
    return params != nullptr && gw::claims_modern_era(*params);
}

// A request log that writes to /dev/null and a limit no response reaches.
const gw::Context& observing() {
    static gw::RequestLog log = [] {
        auto opened = gw::RequestLog::open("/dev/null");
        FUZZ_CHECK(opened.has_value());
        return std::move(*opened);
    }();
    static const gw::Settings settings = [] {
        gw::Settings s;
        s.max_result_bytes = UINT64_MAX;
        return s;
    }();
    static const gw::Context context{kavra::fuzz::NO_DAEMON, settings, &log};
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
    std::vector<bool> eras;  // per response: whether its request claimed the 2026-07-28 era
    if (!parsed) {
        response = gw::jsonrpc_error(json::Value(), gw::PARSE_ERROR, "parse error: " + parsed.error());
    } else if (parsed->is_array()) {
        json::Array members = std::move(parsed->as_array());
        json::Array responses;
        for (json::Value& member : members) {
            const bool owed = expects_response(member);
            eras.push_back(message_claims_modern_era(member));
            auto r = handled(std::move(member), std::nullopt);
            FUZZ_CHECK(r.has_value() == owed);
            if (r) responses.push_back(std::move(*r));
            else eras.pop_back();
        }
        if (!responses.empty()) response = json::Value(std::move(responses));
    } else {
        const bool owed = expects_response(*parsed);
        eras.push_back(message_claims_modern_era(*parsed));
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
        FUZZ_CHECK(batch->size() == eras.size());
        for (std::size_t i = 0; i < batch->size(); ++i) check_response_shape((*batch)[i], eras[i]);
    } else {
        check_response_shape(*back, !eras.empty() && eras.front());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = kavra::fuzz::as_text(data, size);
    while (!input.empty()) {
        const std::size_t nl = input.find('\n');
        std::string_view line = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
        if (kavra::text::find_utf8_error(line)) break;  // the loop ends here
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (kavra::text::trim_unicode_whitespace(line).empty()) continue;
        check_line(line);
    }
    return 0;
}
