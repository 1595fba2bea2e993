// The synthetic transcript as the daemon serves it: the reply to a transcript request
// spliced from the pre-serialised text, without reading the transcript back.
#pragma once

#include <cstdint>
#include <optional>

#include "demo_daemon/daemon.hpp"
#include "demo_daemon/state.hpp"
#include "json/value.hpp"

namespace kavra::demo {

// The reply to db.get_video_transcript for the synthetic video: the pre-serialised data
// with the layer and the request id spliced in. Nothing for any other request, and for
// a request the method itself must refuse.
std::optional<Answer> synthetic_answer(const State& state, std::uint64_t id,
                                       const json::Value& params);

}  // namespace kavra::demo
