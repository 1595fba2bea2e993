// The synthetic transcript as the daemon serves it: the reply to a transcript request
// spliced from the pre-serialised text, without reading the transcript back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "demo_daemon/daemon.hpp"
#include "demo_daemon/state.hpp"
#include "json/json.hpp"

namespace kavra::demo {

// The reply to db.get_video_transcript for the synthetic video: the pre-serialised data
// with the layer and the request id spliced in. Nothing for any other request, and for
// a request the method itself must refuse.
std::optional<Answer> synthetic_answer(const State& state, std::uint64_t id,
                                       const json::Value& params);

// The synthetic transcript's data object up to and with the layer's value; the
// pre-serialised tail completes it.
std::string synthetic_data_head(std::string_view layer);

}  // namespace kavra::demo
