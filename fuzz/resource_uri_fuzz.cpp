// parse_resource_uri on arbitrary text (percent-decoding included), then the read path
// with no daemon. A URI is either refused with -32602 and one of the three messages, or
// names a target whose video id and layer are UTF-8 and whose moments limit lies in
// 1..200; the fixed resources are exactly the three fixed paths. The read of any UTF-8
// URI gives the same refusal, or -32603 from the daemon call.
#include "fuzz_check.hpp"
#include "gateway/resources.hpp"
#include "gateway/jsonrpc.hpp"
#include "gateway/task.hpp"
#include "text/text.hpp"

namespace json = kavra::json;
namespace gw = kavra::gateway;

namespace {

void check_target(std::string_view uri, const gw::ResourceTarget& target) {
    FUZZ_CHECK(uri.starts_with("kavra://"));
    const std::string_view body = uri.substr(8);
    const std::string_view path = body.substr(0, body.find('?'));
    if (std::holds_alternative<gw::resource::Status>(target)) FUZZ_CHECK(path == "status");
    if (std::holds_alternative<gw::resource::Workspaces>(target)) FUZZ_CHECK(path == "workspaces");
    if (std::holds_alternative<gw::resource::ActiveWorkspace>(target)) FUZZ_CHECK(path == "workspaces/active");
    if (auto* v = std::get_if<gw::resource::Video>(&target)) {
        FUZZ_CHECK(path.starts_with("videos/"));
        FUZZ_CHECK(!kavra::text::find_utf8_error(v->video_id));
    }
    if (auto* t = std::get_if<gw::resource::Transcript>(&target)) {
        FUZZ_CHECK(path.starts_with("videos/") && path.ends_with("/transcript"));
        FUZZ_CHECK(!kavra::text::find_utf8_error(t->video_id));
        FUZZ_CHECK(!kavra::text::find_utf8_error(t->layer));
    }
    if (auto* m = std::get_if<gw::resource::Moments>(&target)) {
        FUZZ_CHECK(path.starts_with("videos/") && path.ends_with("/moments"));
        FUZZ_CHECK(!kavra::text::find_utf8_error(m->video_id));
        FUZZ_CHECK(m->limit >= 1 && m->limit <= 200);
    }
}

void check_refusal(std::string_view uri, const gw::RpcError& error) {
    FUZZ_CHECK(error.code == gw::INVALID_PARAMS);
    const std::string& m = error.message;
    if (!uri.starts_with("kavra://")) {
        FUZZ_CHECK(m == "Kavra resource URIs must start with kavra://");
        return;
    }
    FUZZ_CHECK(m == "unsupported Kavra resource URI: " + std::string(uri) ||
               m.starts_with("invalid resource URI encoding: invalid utf-8 sequence of ") ||
               m.starts_with("invalid resource URI encoding: incomplete utf-8 byte sequence from index "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view uri = kavra::fuzz::as_text(data, size);
    auto target = gw::parse_resource_uri(uri);
    if (target) {
        check_target(uri, *target);
    } else {
        check_refusal(uri, target.error());
    }

    // Over MCP the URI is a JSON string, so it is UTF-8.
    if (kavra::text::find_utf8_error(uri)) return 0;
    auto read = gw::run_to_end(gw::handle_resources_read(json::Object{{"uri", std::string(uri)}}, gw::Context{kavra::fuzz::NO_DAEMON}));
    FUZZ_CHECK(!read.has_value());
    if (target) {
        FUZZ_CHECK(read.error().code == gw::INTERNAL_ERROR);
        FUZZ_CHECK(read.error().message == "daemon rpc request failed: builder error");
    } else {
        FUZZ_CHECK(read.error().code == target.error().code && read.error().message == target.error().message);
    }
    return 0;
}
