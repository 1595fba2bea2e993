// The daemon's methods. Each gets the request's params as an object (a request without
// params gets an empty one) and returns the reply's data or a failure. The table that
// maps method names to them is in daemon.cpp.
#pragma once

#include "demo_daemon/daemon.hpp"
#include "demo_daemon/state.hpp"
#include "json/value.hpp"

namespace kavra::demo {

using Method = Outcome (*)(State& state, const json::Object& params);

// workspaces.cpp
Outcome get_status(State& state, const json::Object& params);
Outcome list_workspaces(State& state, const json::Object& params);
Outcome get_active_workspace(State& state, const json::Object& params);
Outcome set_active_workspace(State& state, const json::Object& params);

// context.cpp
Outcome get_library_context(State& state, const json::Object& params);
Outcome get_sources(State& state, const json::Object& params);
Outcome list_background_tasks(State& state, const json::Object& params);

// health.cpp
Outcome get_library_health_summary(State& state, const json::Object& params);

// search_videos.cpp, search_moments.cpp
Outcome search_videos(State& state, const json::Object& params);
Outcome search_moments(State& state, const json::Object& params);

// videos.cpp
Outcome get_video(State& state, const json::Object& params);
Outcome get_video_transcript(State& state, const json::Object& params);
Outcome get_video_moments(State& state, const json::Object& params);

// inspect.cpp
Outcome inspect_video(State& state, const json::Object& params);
Outcome inspect_moment(State& state, const json::Object& params);

// proposals.cpp
Outcome propose_review_queue(State& state, const json::Object& params);
Outcome propose_selects(State& state, const json::Object& params);
Outcome propose_sequence(State& state, const json::Object& params);
Outcome propose_export(State& state, const json::Object& params);
Outcome propose_previs_analysis(State& state, const json::Object& params);

}  // namespace kavra::demo
