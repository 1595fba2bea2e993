// The resources surface: the kavra:// resources and templates, and resources/read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "gateway/context.hpp"
#include "gateway/jsonrpc.hpp"
#include "gateway/task.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

namespace resource {
struct Status {};
struct Workspaces {};
struct ActiveWorkspace {};
struct Video {
    std::string video_id;
};
struct Transcript {
    std::string video_id;
    std::string layer;
};
struct Moments {
    std::string video_id;
    std::int64_t limit;
};
}  // namespace resource

using ResourceTarget = std::variant<resource::Status, resource::Workspaces, resource::ActiveWorkspace,
                                    resource::Video, resource::Transcript, resource::Moments>;

json::Array list_resources();
json::Array list_resource_templates();
Task<HandlerResult> handle_resources_read(json::Value params, const Context& context);
std::expected<ResourceTarget, RpcError> parse_resource_uri(std::string_view uri);
// A resource's text, the label, a blank line and the indented JSON of the value, as a
// JSON string literal (RawJson), made without holding the text twice; the value is
// consumed.
json::Value render_resource_text_literal(std::string_view label, json::Value value);

}  // namespace kavra::gateway
