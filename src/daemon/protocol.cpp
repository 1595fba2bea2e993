#include "daemon/protocol.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace kavra::daemon {

namespace json = kavra::json;

namespace {

constexpr int REPLY_BUILT_LEVELS = 2;

// The three fields as they are found, before the record is complete.
struct Fields {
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
    if (!f.id) return std::unexpected(std::string("missing field id"));
    if (!f.ok) return std::unexpected(std::string("missing field ok"));
    if (!f.data) return std::unexpected(std::string("missing field data"));
    return DaemonResponse{*f.id, *f.ok, std::move(*f.data)};
}

std::expected<DaemonResponse, std::string> from_positional(json::Array& items) {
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

std::expected<DaemonResponse, std::string> decode_daemon_response(std::string_view body) {
    std::vector<json::Member> members;
    bool is_object = false;
    // Two levels are built: the reply and its data. Deeper containers stay canonical
    // text, which is all the gateway does with them, at a fraction of a tree's memory.
    auto parsed = json::parse_keeping_top_members(body, members, is_object, REPLY_BUILT_LEVELS);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (is_object) return from_members(members);
    if (parsed->is_array()) return from_positional(parsed->as_array());
    return std::unexpected(std::string("reply is neither an object nor an array"));
}

}  // namespace kavra::daemon
