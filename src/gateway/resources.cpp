// Resources under kavra://: three fixed resources and three templates for one video,
// each read through one daemon call and returned as labelled, indented JSON.
#include <algorithm>
#include <charconv>

#include "gateway/resources.hpp"
#include "gateway/daemon_port.hpp"
#include "json/large_text.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

constexpr std::string_view URI_PREFIX = "kavra://";
constexpr std::string_view MIME_TYPE = "application/json";
// Used when the limit is missing or unreadable; a readable one is held to 1..MAX_MOMENTS_LIMIT
// instead.
constexpr std::int64_t DEFAULT_MOMENTS_LIMIT = 50;
constexpr std::int64_t MAX_MOMENTS_LIMIT = 200;

struct ResourceEntry {
    std::string_view uri_or_template;
    std::string_view name;
    std::string_view description;
};

// These tables only feed the listings. What can be read is decided by the comparisons in
// parse_resource_uri, so a new entry needs a branch there and a DaemonRead as well.
constexpr ResourceEntry RESOURCES[] = {
    {"kavra://status", "Kavra status", "Kavra daemon readiness and bootstrap state."},
    {"kavra://workspaces", "Kavra workspaces", "Configured Kavra workspaces."},
    {"kavra://workspaces/active", "Active Kavra workspace", "Currently active Kavra workspace."},
};

constexpr ResourceEntry RESOURCE_TEMPLATES[] = {
    {"kavra://videos/{videoId}", "Kavra video", "Metadata for a Kavra video."},
    {"kavra://videos/{videoId}/transcript{?layer}", "Kavra video transcript",
     "Transcript segments for a Kavra video. layer defaults to search."},
    {"kavra://videos/{videoId}/moments{?limit}", "Kavra video moments", "Moment records for a Kavra video."},
};

// The query's pairs, decoded, in order; pairs that are not UTF-8 after decoding are
// dropped. A later pair replaces an earlier one of the same name (query_value looks
// from the end).
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // Without a further '&' the rest becomes empty, which ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string name = text::percent_decode(piece.substr(0, eq));
        // A piece without '=' is a name with an empty value: "layer" gives ("layer", ""), which
        // still counts as given.
        std::string value = eq == std::string_view::npos ? std::string() : text::percent_decode(piece.substr(eq + 1));
        if (text::find_utf8_error(name) || text::find_utf8_error(value)) continue;
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return pairs;
}

// The result points into `pairs` and is good only while that vector lives unchanged. Null means
// the name is absent; an empty value gives a pointer to an empty string.
const std::string* query_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
    for (auto p = pairs.rbegin(); p != pairs.rend(); ++p)
        if (p->first == name) return &p->second;
    return nullptr;
}

// A signed 64-bit decimal: an optional sign, then digits only; overflow is unreadable.
std::optional<std::int64_t> parse_strict_i64(std::string_view text) {
    const bool negative = text.starts_with('-');
    std::string_view digits = negative || text.starts_with('+') ? text.substr(1) : text;
    // Checking the digits here refuses "", "-", "+-5" and "12x" before from_chars, which would
    // read "12x" as 12 and stop.
    if (digits.empty() || !std::ranges::all_of(digits, text::is_ascii_digit<char>)) return std::nullopt;
    // from_chars takes a '-' but no '+'.
    std::string_view number = negative ? text : digits;
    std::int64_t value = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    // The text is known to be digits with at most a leading '-', so only a number out of range
    // fails here, such as 9223372036854775808.
    if (r.ec != std::errc()) return std::nullopt;
    return value;
}

// The decoded video id, which must be UTF-8.
std::expected<std::string, RpcError> decode_video_id(std::string_view segment) {
    std::string id = text::percent_decode(segment);
    if (auto e = text::find_utf8_error(id)) {
        // An error_len of 0 means the text ends in the middle of a sequence, so there is no count
        // of bad bytes to report.
        std::string reason = e->error_len == 0
                                 ? "incomplete utf-8 byte sequence from index " + std::to_string(e->valid_up_to)
                                 : "invalid utf-8 sequence of " + std::to_string(e->error_len) + " bytes from index " +
                                       std::to_string(e->valid_up_to);
        return std::unexpected(invalid_params("invalid resource URI encoding: " + reason));
    }
    return id;
}

// `method` is a view and must refer to text that outlives the read; the visitor below gives it
// string literals.
struct DaemonRead {
    std::string_view method;
    json::Object params;
    std::string label;
};

// The target is taken by value so that the visitor can move its strings into the parameters. Each
// alternative of ResourceTarget needs an overload, or std::visit does not compile.
DaemonRead daemon_read_for(ResourceTarget target) {
    struct Visitor {
        DaemonRead operator()(resource::Status) { return {"system.get_status", {}, "Kavra daemon status"}; }
        DaemonRead operator()(resource::Workspaces) { return {"app.list_workspaces", {}, "Kavra workspaces"}; }
        DaemonRead operator()(resource::ActiveWorkspace) {
            return {"app.get_active_workspace", {}, "Active Kavra workspace"};
        }
        DaemonRead operator()(resource::Video& v) {
            // The label is built first, because the next statement moves the id away.
            std::string label = "Kavra video " + v.video_id;
            return {"db.get_video", json::Object{{"videoId", std::move(v.video_id)}}, std::move(label)};
        }
        DaemonRead operator()(resource::Transcript& t) {
            std::string label = "Kavra transcript for video " + t.video_id;
            return {"db.get_video_transcript",
                    json::Object{{"layer", std::move(t.layer)}, {"videoId", std::move(t.video_id)}}, std::move(label)};
        }
        DaemonRead operator()(resource::Moments& m) {
            std::string label = "Kavra moments for video " + m.video_id;
            return {"db.get_video_moments",
                    json::Object{{"bucket", nullptr},
                                 {"limit", m.limit},
                                 {"offset", nullptr},
                                 {"query", nullptr},
                                 {"videoId", std::move(m.video_id)}},
                    std::move(label)};
        }
    };
    return std::visit(Visitor{}, target);
}

// The bytes of the canonical texts a value keeps (large results are mostly that).
std::size_t kept_text_size(const Value& value) {
    if (const json::KeptText* kept = value.if_kept()) return kept->size();
    std::size_t size = 0;
    if (const json::Array* a = value.if_array())
        for (const Value& e : *a) size += kept_text_size(e);
    if (const json::Object* o = value.if_object())
        for (const json::Member& m : *o) size += kept_text_size(m.value);
    return size;
}

// `uri_key` is the one difference between the two listings: "uri" for fixed resources,
// "uriTemplate" for templates.
json::Array describe(std::span<const ResourceEntry> entries, std::string_view uri_key) {
    json::Array list;
    for (const ResourceEntry& e : entries) {
        list.push_back(json::Object{{"description", e.description},
                                    {"mimeType", MIME_TYPE},
                                    {"name", e.name},
                                    {std::string(uri_key), e.uri_or_template}});
    }
    return list;
}

}  // namespace

json::Array list_resources() { return describe(RESOURCES, "uri"); }

json::Array list_resource_templates() { return describe(RESOURCE_TEMPLATES, "uriTemplate"); }

std::expected<ResourceTarget, RpcError> parse_resource_uri(std::string_view uri) {
    if (!uri.starts_with(URI_PREFIX)) return std::unexpected(invalid_params("Kavra resource URIs must start with kavra://"));
    std::string_view body = uri.substr(URI_PREFIX.size());
    std::size_t question = body.find('?');
    std::string_view path = body.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view() : body.substr(question + 1);
    auto pairs = parse_query(query);

    if (path == "status") return resource::Status{};
    if (path == "workspaces") return resource::Workspaces{};
    if (path == "workspaces/active") return resource::ActiveWorkspace{};

    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        std::size_t slash = path.find('/', start);
        // At the last segment `slash` is npos and the count is huge; substr cuts it to the end of
        // the path. Empty segments are kept, so "videos/7/" has three and is refused below.
        segments.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    auto unsupported = [&] { return std::unexpected(invalid_params("unsupported Kavra resource URI: " + std::string(uri))); };
    if (segments.size() == 3 && segments[0] == "videos") {
        // Checked before the id is decoded, so an unknown last segment is reported as an
        // unsupported URI even when the id is badly encoded too.
        if (segments[2] != "moments" && segments[2] != "transcript") return unsupported();
        // The path was split before decoding, so an id holding "%2F" keeps its slash and does not
        // become two segments.
        auto id = decode_video_id(segments[1]);
        if (!id) return std::unexpected(std::move(id.error()));
        if (segments[2] == "transcript") {
            // "search" stands in only when no layer is named; "?layer=" passes on an empty layer.
            const std::string* layer = query_value(pairs, "layer");
            return resource::Transcript{std::move(*id), layer ? *layer : std::string("search")};
        }
        std::int64_t limit = DEFAULT_MOMENTS_LIMIT;
        if (const std::string* given = query_value(pairs, "limit")) {
            // limit=0 gives 1 and limit=500 gives 200, while "abc" or a number too large for 64
            // bits leaves the default of 50.
            if (auto n = parse_strict_i64(*given)) limit = std::clamp<std::int64_t>(*n, 1, MAX_MOMENTS_LIMIT);
        }
        return resource::Moments{std::move(*id), limit};
    }
    if (segments.size() == 2 && segments[0] == "videos") {
        auto id = decode_video_id(segments[1]);
        if (!id) return std::unexpected(std::move(id.error()));
        return resource::Video{std::move(*id)};
    }
    return unsupported();
}

// For a 20-byte label and 100000 bytes of kept text, the reservation is 20 + 200000 + 1024 =
// 201044 bytes.
Value render_resource_text_literal(std::string_view label, Value value) {
    // The indented text is written escaped into the string literal in one pass, so it
    // never stands in memory twice. Indenting and escaping about double the compact
    // text; reserving that keeps a growing buffer from leaving copies of itself behind
    // (pages reserved but never written cost no memory).
    auto literal = std::make_shared<json::LargeText>();
    // Not fatal when refused: the text then grows as it is written.
    literal->try_reserve(label.size() + 2 * kept_text_size(value) + 1024);
    // The quotes are written by hand around the escaped pieces, which together form one string
    // literal.
    literal->push_back('"');
    json::append_escaped(label, *literal);
    json::append_escaped("\n\n", *literal);
    json::append_pretty_escaped(value, *literal);
    literal->push_back('"');
    // Taken before the move below, since the order in which arguments are evaluated would
    // otherwise matter. Moving the shared_ptr leaves the LargeText where it is, so the view stays
    // good.
    const std::string_view text = literal->view();
    return Value(json::RawJson(std::move(literal), text));
}

// `params` is held by value in the coroutine's frame, but `context` is a reference and must
// outlive the task.
Task<HandlerResult> handle_resources_read(Value params, const Context& context) {
    Value* uri_member = params.is_object() ? params.as_object().find("uri") : nullptr;
    if (uri_member == nullptr || !uri_member->is_string())
        co_return std::unexpected(invalid_params("resources/read params.uri is required"));
    // Moved out of `params` and kept across the daemon call, because the answer repeats the URI as
    // the client sent it, query included.
    std::string uri = std::move(uri_member->as_string());
    auto target = parse_resource_uri(uri);
    if (!target) co_return std::unexpected(std::move(target.error()));
    DaemonRead read = daemon_read_for(std::move(*target));
    // Only the parameters leave `read`; its label is needed again after the call. The call's task
    // is a local, so destroying this coroutine while it waits destroys that task too.
    Task<DaemonOutcome> daemon_call = call_daemon(context, read.method, Value(std::move(read.params)));
    DaemonOutcome outcome = co_await daemon_call;
    // A failed daemon call is an internal error with the daemon outcome's text, unlike the
    // invalid-params errors above, which are returned before any call is made.
    if (!outcome) co_return std::unexpected(RpcError{INTERNAL_ERROR, std::move(outcome.error())});
    json::Object item;
    item.insert("mimeType", MIME_TYPE);
    item.insert("text", render_resource_text_literal(read.label, std::move(*outcome)));
    item.insert("uri", std::move(uri));
    json::Array contents;
    contents.push_back(std::move(item));
    json::Object result;
    result.insert("contents", std::move(contents));
    co_return result;
}

}  // namespace kavra::gateway
