/*
 * Turns the text of one request body into one reply. answer parses the record and checks its kind,
 * id and method, then hands the name and params to call, which finds the name in a fixed table and
 * runs that function on the shared state_. What comes back is wrapped as data under the request's
 * id, with ok true or false. A body that is not a request record gets a plain text 400 instead,
 * while a failed method is still a JSON reply. A transcript request can bypass the table when
 * synthetic_answer has a reply for it.
 */
#include "demo_daemon/daemon.hpp"

#include <array>
#include <utility>

#include "demo_daemon/methods.hpp"
#include "demo_daemon/params.hpp"
#include "demo_daemon/synthetic_reply.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kavra::demo {

namespace {

struct MethodEntry {
    std::string_view name;
    Method run;
};

// The size is part of the type, so a new row needs the count raised with it. A count that is too
// high still compiles and leaves a row with an empty name, which a request for method "" would
// match.
constexpr std::array<MethodEntry, 20> METHODS{{
    {"system.get_status", get_status},
    {"app.list_workspaces", list_workspaces},
    {"app.get_active_workspace", get_active_workspace},
    {"app.set_active_workspace", set_active_workspace},
    {"agent.get_library_context", get_library_context},
    {"library.get_library_health_summary", get_library_health_summary},
    {"db.get_sources", get_sources},
    {"search.search_videos", search_videos},
    {"agent.search_moments", search_moments},
    {"db.get_video", get_video},
    {"agent.inspect_video", inspect_video},
    {"agent.inspect_moment", inspect_moment},
    {"db.get_video_transcript", get_video_transcript},
    {"db.get_video_moments", get_video_moments},
    {"background_tasks.list_background_tasks", list_background_tasks},
    {"agent.propose_review_queue", propose_review_queue},
    {"agent.propose_selects", propose_selects},
    {"agent.propose_sequence", propose_sequence},
    {"agent.propose_export", propose_export},
    {"agent.propose_previs_analysis", propose_previs_analysis},
}};

// The params of a method: an object. Null stands for an empty one.
std::expected<const json::Object*, Failure> params_object(const json::Value& params) {
    // Static because its address is returned and has to outlive the call.
    static const json::Object empty;
    if (params.is_null()) return &empty;
    if (const json::Object* o = params.if_object()) return o;
    return Fail(invalid("params must be an object"));
}

Answer bad_request(std::string message) {
    Answer a;
    a.status = 400;
    a.content_type = "text/plain; charset=utf-8";
    // Takes its copy of message before the next line moves the text into head.
    a.summary = "400 " + message;
    a.head = std::move(message);
    a.head += '\n';
    return a;
}

}  // namespace

std::string Answer::body() const {
    std::string out;
    out.reserve(size());
    out += head;
    out += middle;
    out += tail;
    return out;
}

Daemon::Daemon(Library library, std::optional<SyntheticTranscript> synthetic)
    : state_(std::move(library), std::move(synthetic)) {}

Answer Daemon::answer(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return bad_request("request body is not JSON: " + parsed.error());
    const json::Object* record = parsed->if_object();
    if (record == nullptr) return bad_request("request body must be a JSON object");
    const json::Value* kind = record->find("kind");
    // A missing or null kind passes as a request. The type is checked before as_string reads the
    // value.
    if (kind != nullptr && !kind->is_null() &&
        !(kind->is_string() && kind->as_string() == "request")) {
        return bad_request("request kind must be \"request\"");
    }
    const json::Value* id = record->find("id");
    // The id is settled before the method because the JSON replies echo it.
    if (id == nullptr || !id->is_u64()) {
        return bad_request("request id must be an unsigned 64-bit integer");
    }
    const json::Value* method = record->find("method");
    if (method == nullptr || !method->is_string()) {
        return bad_request("request method must be a string");
    }
    // Missing params are passed on as null, which params_object turns into an empty object.
    static const json::Value no_params;
    const json::Value* params = record->find("params");
    if (params == nullptr) params = &no_params;

    const std::string& name = method->as_string();
    std::string prefix = "id=" + std::to_string(id->as_u64()) + " " + name;
    // When synthetic_answer returns nothing, the request goes on to call like the others.
    if (name == "db.get_video_transcript") {
        if (auto fast = synthetic_answer(state_, id->as_u64(), *params)) {
            fast->summary = prefix + " ok (pre-serialised)";
            // The dereferenced optional is not a local that return would move by itself, so
            // without the move the strings would be copied.
            return std::move(*fast);
        }
    }
    Outcome outcome = call(name, *params);
    Answer a;
    if (outcome) {
        a.summary = prefix + " ok";
        json::Object reply{{"id", id->as_u64()}, {"ok", true}};
        reply.insert("data", std::move(*outcome));
        a.head = json::to_compact(reply);
    } else {
        a.summary = prefix + " " + outcome.error().code + ": " + outcome.error().message;
        // For id 7 and method "x" this gives ok false, data.code "unknown_method" and data.message
        // "unknown method: x". The status keeps its default of 200.
        a.head = json::to_compact(json::Object{
            {"id", id->as_u64()},
            {"ok", false},
            {"data",
             json::Object{{"code", outcome.error().code}, {"message", outcome.error().message}}}});
    }
    return a;
}

Outcome Daemon::call(std::string_view method, const json::Value& params) {
    // Params are looked at only once a name has matched, so an unknown method with bad params is
    // reported as unknown_method.
    for (const MethodEntry& m : METHODS) {
        if (m.name != method) continue;
        auto object = params_object(params);
        if (!object) return Fail(object.error());
        return m.run(state_, **object);
    }
    return Fail(Failure{"unknown_method", "unknown method: " + std::string(method)});
}

}  // namespace kavra::demo
