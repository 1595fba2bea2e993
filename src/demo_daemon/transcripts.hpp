// A video's transcript as the methods serve it: from the library, or for the synthetic
// video read back from its pre-serialised text.
#pragma once

#include <cstddef>
#include <string>

#include "demo_daemon/daemon.hpp"
#include "demo_daemon/library.hpp"
#include "demo_daemon/state.hpp"
#include "json/value.hpp"

namespace kavra::demo {

// "ready", "pending" or "failed".
std::string transcript_status(const State& state, const Video& video);

std::size_t segment_count(const State& state, const Video& video, std::size_t layer);
// The first `max` segments of the layer.
json::Array first_segments(const State& state, const Video& video, std::size_t layer,
                           std::size_t max);
// The segments of the layer that overlap [from, to), at most `max` of them.
json::Array segments_between(const State& state, const Video& video, std::size_t layer,
                             double from, double to, std::size_t max);

// The data of db.get_video_transcript: the whole layer with its language and status.
Outcome transcript_data(const State& state, const Video& video, std::size_t layer);

}  // namespace kavra::demo
