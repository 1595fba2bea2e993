#include "daemon/protocol.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "json/read.hpp"
#include "json/write.hpp"

namespace kavra::daemon {

namespace json = kavra::json;

// ---- Request -----------------------------------------------------------------

RequestIdCounter NEXT_ID{1};

DaemonRequest make_daemon_request(std::string_view method, json::Value params) {
    // fetch_add returns the value before the increment, so the first request gets 1, and threads
    // calling at once still draw different ids.
    const std::uint64_t id = NEXT_ID.fetch_add(1, std::memory_order_seq_cst);
    return DaemonRequest{std::string("request"), id, std::string(method), std::move(params)};
}

std::string encode_daemon_request(const DaemonRequest& request) {
    std::string out;
    // With kind "request" the fixed text takes 46 bytes, the method's quotes included, which
    // leaves 18 for the id's digits. Params are not counted, so the string may still grow.
    out.reserve(64 + request.method.size());
    out += "{\"kind\":";
    if (request.kind) {
        json::write_string(*request.kind, out);
    } else {
        out += "null";
    }
    out += ",\"id\":";
    out += std::to_string(request.id);
    out += ",\"method\":";
    json::write_string(request.method, out);
    out += ",\"params\":";
    json::write_compact(request.params, out);
    out += '}';
    return out;
}

// ---- Reply -------------------------------------------------------------------

namespace {

// The three fields as they are found, before the record is complete.
struct Fields {
    // Optionals keep "not seen yet" apart from real values: an id of 0, an ok of false and a data
    // of null all count as present.
    std::optional<std::uint64_t> id;
    std::optional<bool> ok;
    std::optional<json::Value> data;
};

// `id` is taken only as a non-negative integer; the reader gives numbers with a fraction
// or an exponent, and integers beyond u64, as doubles, and "-0" as -0.0.
std::expected<std::uint64_t, std::string> read_id(const json::Value& v) {
    if (!v.is_u64()) return std::unexpected(std::string("id is not an unsigned integer"));
    return v.as_u64();
}

std::expected<bool, std::string> read_ok(const json::Value& v) {
    if (!v.is_bool()) return std::unexpected(std::string("ok is not a boolean"));
    return v.as_bool();
}

std::expected<DaemonResponse, std::string> from_members(std::vector<json::Member>& members) {
    Fields f;
    for (json::Member& m : members) {
        if (m.name == "id") {
            // Tested before the value is read, so a second id is refused even when it equals the
            // first.
            if (f.id) return std::unexpected(std::string("duplicate field id"));
            auto id = read_id(m.value);
            if (!id) return std::unexpected(std::move(id.error()));
            f.id = *id;
        } else if (m.name == "ok") {
            if (f.ok) return std::unexpected(std::string("duplicate field ok"));
            auto ok = read_ok(m.value);
            if (!ok) return std::unexpected(std::move(ok.error()));
            f.ok = *ok;
        } else if (m.name == "data") {
            if (f.data) return std::unexpected(std::string("duplicate field data"));
            f.data.emplace(std::move(m.value));
        }
        // Other members (a `kind`, say) are skipped.
    }
    // Members may come in any order, so absence is known only after the loop. When several are
    // missing, the first in the order id, ok, data is reported.
    if (!f.id) return std::unexpected(std::string("missing field id"));
    if (!f.ok) return std::unexpected(std::string("missing field ok"));
    if (!f.data) return std::unexpected(std::string("missing field data"));
    return DaemonResponse{*f.id, *f.ok, std::move(*f.data)};
}

std::expected<DaemonResponse, std::string> from_positional(json::Array& items) {
    // Checked before any indexing. [7,true] gives "positional reply has 2 elements, expected 3".
    if (items.size() != 3) {
        return std::unexpected("positional reply has " + std::to_string(items.size()) +
                               " elements, expected 3");
    }
    auto id = read_id(items[0]);
    if (!id) return std::unexpected(std::move(id.error()));
    auto ok = read_ok(items[1]);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return DaemonResponse{*id, *ok, std::move(items[2])};
}

}  // namespace

std::expected<DaemonResponse, std::string> decode_daemon_response(std::string body) {
    // The body moves into shared storage before parsing, because the decoded data may go on
    // sharing its text after this function returns.
    const auto owned = std::make_shared<const std::string>(std::move(body));
    return decode_daemon_response(*owned, owned);
}

std::expected<DaemonResponse, std::string> decode_daemon_response(std::string_view body,
                                                                  const std::shared_ptr<const void>& owner) {
    std::vector<json::Member> members;
    bool is_object = false;
    auto parsed = json::parse_keeping_top_members(body, owner, members, is_object, REPLY_BUILT_LEVELS);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (is_object) return from_members(members);
    if (parsed->is_array()) return from_positional(parsed->as_array());
    return std::unexpected(std::string("reply is neither an object nor an array"));
}

// ---- Judging a reply ---------------------------------------------------------

std::optional<DaemonError> read_daemon_error(const json::Value& data) {
    if (const json::Object* o = data.if_object()) {
        const json::Value* code = o->find("code");
        const json::Value* message = o->find("message");
        // The null tests come first, so neither pointer is followed when its member is absent.
        if (code == nullptr || message == nullptr || !code->is_string() || !message->is_string()) {
            return std::nullopt;
        }
        return DaemonError{code->as_string(), message->as_string()};
    }
    if (const json::Array* a = data.if_array()) {
        if (a->size() != 2 || !(*a)[0].is_string() || !(*a)[1].is_string()) return std::nullopt;
        return DaemonError{(*a)[0].as_string(), (*a)[1].as_string()};
    }
    return std::nullopt;
}

std::expected<json::Value, std::string> judge_daemon_response(DaemonResponse&& response,
                                                              std::uint64_t sent_id) {
    // Compared before ok is looked at, so a reply with another id yields neither its data nor its
    // error.
    if (response.id != sent_id) return std::unexpected(std::string(ERR_ID_MISMATCH));
    if (response.ok) return std::move(response.data);
    if (auto error = read_daemon_error(response.data)) {
        // Code "busy" with message "try later" becomes "busy:try later".
        return std::unexpected(error->code + ":" + error->message);
    }
    // Reached when a failed reply's data has neither error shape, such as null or a lone string.
    return std::unexpected(std::string(ERR_COMMAND));
}

}  // namespace kavra::daemon
