// The daemon's status and the workspaces: listing them and switching the active one.
#include <unistd.h>

#include <array>

#include "demo_daemon/methods.hpp"
#include "demo_daemon/params.hpp"
#include "demo_daemon/views.hpp"

namespace kavra::demo {

namespace {

constexpr std::array<std::string_view, 4> BOOTSTRAP_STEPS{"config", "database", "library",
                                                          "search_index"};

}  // namespace

// Start-up is reported as finished whenever this is asked: the phase is fixed, each step is
// "done", and both step counts come from the same array, so a step added to BOOTSTRAP_STEPS shows
// up in all three places.
Outcome get_status(State& state, const json::Object&) {
    json::Array steps;
    for (std::string_view step : BOOTSTRAP_STEPS) {
        steps.emplace_back(json::Object{{"name", step}, {"state", "done"}});
    }
    const Library& library = state.library();
    return json::Object{
        {"status", "ready"},
        {"running", true},
        {"name", DAEMON_NAME},
        {"version", DAEMON_VERSION},
        {"bootstrapPhase", "ready"},
        {"bootstrap", json::Object{{"phase", "ready"},
                                   {"completedSteps", BOOTSTRAP_STEPS.size()},
                                   {"totalSteps", BOOTSTRAP_STEPS.size()},
                                   {"steps", std::move(steps)}}},
        {"activeWorkspaceId", state.active_workspace_id()},
        {"pid", static_cast<std::int64_t>(getpid())},
        {"uptimeSeconds", round3(state.uptime_seconds())},
        {"library", json::Object{{"workspaces", library.workspaces.size()},
                                 {"sources", library.sources.size()},
                                 {"videos", library.videos.size()}}},
    };
}

Outcome list_workspaces(State& state, const json::Object&) {
    // Read once before the loop, so all records are compared with the same id.
    const std::string active = state.active_workspace_id();
    json::Array out;
    for (const Workspace& w : state.library().workspaces) {
        out.push_back(workspace_record(state.library(), w, active));
    }
    return out;
}

// The result of the lookup is used directly, so the active id must name a workspace of the
// library. set_active_workspace keeps to this by storing only the id of a workspace it has found.
Outcome get_active_workspace(State& state, const json::Object&) {
    const std::string active = state.active_workspace_id();
    return workspace_record(state.library(), *state.library().find_workspace(active), active);
}

// The state changes only after all checks have passed, so a refused request leaves the active
// workspace as it was.
Outcome set_active_workspace(State& state, const json::Object& params) {
    auto id = required_text(params, "id");
    if (!id) return Fail(id.error());
    // Only the kind of "options" is checked; its contents have no effect here.
    if (auto options = optional_object(params, "options"); !options) return Fail(options.error());
    const Workspace* workspace = state.library().find_workspace(*id);
    if (workspace == nullptr) return Fail(not_found("workspace", *id));
    state.set_active_workspace_id(workspace->id);
    // The workspace's own id is passed as the active one, so the record returned has "isActive"
    // true.
    return workspace_record(state.library(), *workspace, workspace->id);
}

}  // namespace kavra::demo
