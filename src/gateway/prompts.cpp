// The two canned prompts.
#include "gateway/prompts.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

// The views refer to string literals, so an entry is valid for the whole run and can be copied
// freely. The query is placed between the two text halves with nothing added, so they must carry
// their own spacing and punctuation.
struct Prompt {
    std::string_view name;
    std::string_view description;
    std::string_view query_description;
    // The message text around the query.
    std::string_view before_query;
    std::string_view after_query;
};

constexpr Prompt PROMPTS[] = {
    {"find_broll", "Search Kavra for candidate b-roll matching an editorial need.",
     "Editorial need or visual/audio description.",
     "Use Kavra tools to find timestamped b-roll candidates for: ",
     ". Start with kavra_search_videos, inspect the strongest video or moment context, and cite Kavra video ids "
     "plus timestamps."},
    {"prepare_editorial_handoff", "Plan a Kavra selects and handoff workflow from search results.",
     "Story, scene, or handoff goal.",
     "Use Kavra tools to prepare an editorial handoff plan for: ",
     ". Search first, group useful moments by story purpose, and recommend selects/export steps without inventing "
     "footage that Kavra did not return."},
};

// Stands in the message text when a request gives no usable query.
constexpr std::string_view PLACEHOLDER_QUERY = "<describe the editorial need>";

}  // namespace

json::Array list_prompts() {
    json::Array list;
    for (const Prompt& p : PROMPTS) {
        list.push_back(json::Object{
            {"arguments",
             json::Array{json::Object{{"description", p.query_description}, {"name", "query"}, {"required", true}}}},
            {"description", p.description},
            {"name", p.name},
        });
    }
    return list;
}

// Builds one user message from the table entry whose name matches exactly. Params that are no
// object, a name that is missing or not a string, and an unknown name each end in an
// invalid-params error.
HandlerResult get_prompt(const Value& params) {
    if (!params.is_object()) return std::unexpected(invalid_params("prompts/get params must be an object"));
    const Value* name = params.find("name");
    if (name == nullptr || !name->is_string()) return std::unexpected(invalid_params("prompts/get params.name is required"));
    // A view into the constant or into params, both of which outlive its use; the text is copied
    // out before returning.
    std::string_view query = PLACEHOLDER_QUERY;
    if (const Value* arguments = params.find("arguments")) {
        // A query that is not a string leaves the placeholder in place, while an empty string is
        // taken as given.
        if (const Value* given = arguments->find("query"); given && given->is_string()) query = given->as_string();
    }
    for (const Prompt& p : PROMPTS) {
        if (p.name != name->as_string()) continue;
        std::string text;
        // With the query "city at night", find_broll gives "...b-roll candidates for: city at
        // night. Start with kavra_search_videos...".
        text.append(p.before_query).append(query).append(p.after_query);
        return Value(json::Object{
            {"description", "Kavra prompt: " + name->as_string()},
            {"messages", json::Array{json::Object{{"content", json::Object{{"text", std::move(text)}, {"type", "text"}}},
                                                  {"role", "user"}}}},
        });
    }
    return std::unexpected(invalid_params("unknown Kavra MCP prompt: " + name->as_string()));
}

}  // namespace kavra::gateway
