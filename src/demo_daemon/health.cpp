/*
 * Builds a JSON health report for one workspace by walking the library's videos, sources and
 * tasks. A first pass tallies videos by indexing kind and state, and later passes turn those
 * tallies, offline sources and failed tasks into issues. Each issue also raises one of two flags,
 * warning or pending, and the overall status is picked from them at the end. The request handler
 * runs the same summary on the active workspace.
 */
#include "demo_daemon/health.hpp"

#include <array>

#include "demo_daemon/methods.hpp"
#include "demo_daemon/views.hpp"

namespace kavra::demo {

json::Value health_summary(const Library& library, const Workspace& workspace) {
    const std::vector<const Video*> videos = videos_in(library, workspace.id);
    json::Object indexing;
    json::Object coverage;
    json::Array issues;
    bool warning = false;
    bool pending = false;
    std::array<std::array<std::size_t, 3>, 3> counts{};  // [kind][state]
    std::size_t moment_count = 0;
    double total_duration = 0.0;
    for (const Video* v : videos) {
        // Each video adds one to a single state column per kind, so a kind's three counts add up
        // to the number of videos. Stored states must be below 3, the width of a row.
        for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) ++counts[k][v->index_state[k]];
        moment_count += v->moments.size();
        total_duration += v->duration;
    }
    for (const Source& s : library.sources) {
        if (s.workspace_id != workspace.id || s.status != "offline") continue;
        warning = true;
        issues.emplace_back(json::Object{
            {"severity", "warning"},
            {"code", "source_offline"},
            {"sourceId", s.id},
            {"message", "source '" + s.name + "' is offline; its media cannot be read"}});
    }
    for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
        json::Object states;
        for (std::size_t st = 0; st < INDEX_STATES.size(); ++st) {
            states.insert(std::string(INDEX_STATES[st]), counts[k][st]);
        }
        indexing.insert(std::string(INDEX_KINDS[k]), std::move(states));
        // The share of videos that are ready for this kind: 3 of 4 gives 0.75. An empty workspace
        // reports 0.0 instead of dividing by zero.
        coverage.insert(std::string(INDEX_KINDS[k]),
                        videos.empty() ? 0.0
                                       : round3(static_cast<double>(counts[k][READY]) /
                                                static_cast<double>(videos.size())));
        const std::string label(INDEX_KIND_LABELS[k]);
        if (std::size_t n = counts[k][PENDING]; n > 0) {
            pending = true;
            issues.emplace_back(json::Object{
                {"severity", "info"},
                {"code", "indexing_pending"},
                {"kind", INDEX_KINDS[k]},
                {"message", std::to_string(n) + (n == 1 ? " video is" : " videos are") +
                                " waiting for " + label}});
        }
        if (std::size_t n = counts[k][FAILED]; n > 0) {
            warning = true;
            issues.emplace_back(json::Object{
                {"severity", "warning"},
                {"code", "indexing_failed"},
                {"kind", INDEX_KINDS[k]},
                {"message",
                 std::to_string(n) + (n == 1 ? " video" : " videos") + " failed " + label}});
        }
    }
    for (const Task& t : library.tasks) {
        if (t.workspace_id != workspace.id || t.status != "failed") continue;
        warning = true;
        std::string message = "background task failed";
        // Label and error are each appended only when text_field finds them, as in "background
        // task failed: Import: disk full".
        if (const std::string* label = text_field(t.record, "label")) message += ": " + *label;
        if (const std::string* error = text_field(t.record, "error")) message += ": " + *error;
        issues.emplace_back(json::Object{{"severity", "warning"},
                                         {"code", "task_failed"},
                                         {"taskId", t.id},
                                         {"message", std::move(message)}});
    }
    // Readiness looks at column 0 of the first two kinds alone, so trouble in a later kind leaves
    // it "ready". An empty workspace passes too, as 0 equals 0, although its coverage is 0.0.
    const bool searchable = counts[0][0] == videos.size() && counts[1][0] == videos.size();
    // A warning outranks pending work: with one failed and five pending videos the status is
    // "needs_attention", not "indexing".
    return json::Object{
        {"workspaceId", workspace.id},
        {"workspaceName", workspace.name},
        {"status", warning   ? "needs_attention"
                   : pending ? "indexing"
                             : "healthy"},
        {"videoCount", videos.size()},
        {"sourceCount", sources_of(library, workspace.id).size()},
        {"momentCount", moment_count},
        {"totalDurationSeconds", round3(total_duration)},
        {"indexing", std::move(indexing)},
        {"coverage", std::move(coverage)},
        {"searchReadiness", searchable ? "ready" : "partial"},
        {"issues", std::move(issues)},
    };
}

// The request's parameters are ignored. The active id must name a loaded workspace, because the
// lookup result is dereferenced directly.
Outcome get_library_health_summary(State& state, const json::Object&) {
    const Library& library = state.library();
    return health_summary(library, *library.find_workspace(state.active_workspace_id()));
}

}  // namespace kavra::demo
