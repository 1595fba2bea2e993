// What the agent asks for to find its way around: the library context, the active
// workspace's sources and its background tasks.
#include <algorithm>
#include <array>

#include "demo_daemon/health.hpp"
#include "demo_daemon/methods.hpp"
#include "demo_daemon/search.hpp"
#include "demo_daemon/views.hpp"

namespace kavra::demo {

namespace {

// Background task states the library context counts.
constexpr std::array<std::string_view, 4> TASK_STATES{"running", "queued", "completed", "failed"};

constexpr std::size_t RECENT_PROPOSALS = 5;

// Counts the tasks of one workspace by state and collects the records of those running or queued,
// in library order. A status outside TASK_STATES raises the total but no counter, so the counters
// can add up to less than the total.
json::Object task_counts(const Library& library, std::string_view workspace_id) {
    std::array<std::size_t, TASK_STATES.size()> counts{};
    json::Array active;
    std::size_t total = 0;
    for (const Task& t : library.tasks) {
        if (t.workspace_id != workspace_id) continue;
        ++total;
        if (auto state = index_of(TASK_STATES, t.status)) ++counts[*state];
        if (t.status == "running" || t.status == "queued") active.push_back(t.record);
    }
    json::Object tasks{{"total", total}, {"active", std::move(active)}};
    // Each state is written even when its count is zero, so the reply has the same keys for a
    // workspace without tasks.
    for (std::size_t i = 0; i < TASK_STATES.size(); ++i) {
        tasks.insert(std::string(TASK_STATES[i]), counts[i]);
    }
    return tasks;
}

// Sums over the given videos, while the search sources and transcript layers are fixed lists that
// do not depend on them. An empty list of videos gives zero counts and the same two lists.
json::Object capabilities(const std::vector<const Video*>& videos) {
    std::size_t transcribed = 0;
    std::size_t moments = 0;
    std::vector<std::string> people;
    for (const Video* v : videos) {
        transcribed += v->index_state[TRANSCRIPT_INDEX] == READY ? 1 : 0;
        moments += v->moments.size();
        for (const Moment& m : v->moments) {
            for (const std::string& person : m.people) {
                // A person is counted once across all videos, by exact name: moments with "A", "B"
                // and then "A" again give 2. The linear search makes the cost grow with the number
                // of distinct names.
                if (std::find(people.begin(), people.end(), person) == people.end()) {
                    people.push_back(person);
                }
            }
        }
    }
    json::Array search_sources;
    for (std::string_view s : SEARCH_SOURCES) search_sources.emplace_back(s);
    json::Array layers;
    for (std::string_view l : TRANSCRIPT_LAYERS) layers.emplace_back(l);
    return json::Object{{"videos", videos.size()},
                        {"transcribedVideos", transcribed},
                        {"moments", moments},
                        {"people", people.size()},
                        {"searchSources", std::move(search_sources)},
                        {"transcriptLayers", std::move(layers)}};
}

}  // namespace

Outcome get_library_context(State& state, const json::Object&) {
    const Library& library = state.library();
    const std::string active = state.active_workspace_id();
    // The pointer is dereferenced without a test, so the active workspace id must name a workspace
    // in the library.
    const Workspace& workspace = *library.find_workspace(active);
    // The limit shortens only the list; the reply takes its pending count from the separate total.
    const State::RecentProposals proposals = state.recent_proposals(RECENT_PROPOSALS);
    json::Array recent;
    for (const Proposal& p : proposals.newest_first) {
        recent.emplace_back(json::Object{{"proposalId", p.id},
                                         {"proposalType", p.type},
                                         {"title", p.title},
                                         {"status", "pending_approval"},
                                         {"createdAt", p.created_at}});
    }
    return json::Object{
        {"activeWorkspace", workspace_record(library, workspace, active)},
        {"health", health_summary(library, workspace)},
        {"sources", sources_of(library, active)},
        {"backgroundTasks", task_counts(library, active)},
        {"capabilities", capabilities(videos_in(library, active))},
        {"pendingProposals", proposals.total},
        {"recentProposals", std::move(recent)},
    };
}

// Returns the same value that get_library_context puts under "sources".
Outcome get_sources(State& state, const json::Object&) {
    return sources_of(state.library(), state.active_workspace_id());
}

// Lists the active workspace's tasks whatever their status, unlike the "active" list of
// task_counts, which holds only those running or queued. Without tasks the reply is an empty
// array, not a failure.
Outcome list_background_tasks(State& state, const json::Object&) {
    const std::string active = state.active_workspace_id();
    json::Array out;
    for (const Task& t : state.library().tasks) {
        if (t.workspace_id == active) out.push_back(t.record);
    }
    return out;
}

}  // namespace kavra::demo
