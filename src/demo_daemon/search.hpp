// What the video and moment searches share: the search sources, a query's terms and
// how a list of words matches them, and the videos a search looks through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo_daemon/daemon.hpp"
#include "demo_daemon/library.hpp"
#include "demo_daemon/state.hpp"
#include "json/value.hpp"

namespace kavra::demo {

// Search sources the daemon knows, in the order it lists them.
inline constexpr std::array<std::string_view, 6> SEARCH_SOURCES{
    "semantic", "vision", "audio", "transcription", "face", "video"};

// Results a search returns when the caller gives no limit.
inline constexpr std::uint64_t DEFAULT_SEARCH_LIMIT = 10;

// The query's distinct words, without the little words that every text holds (unless
// the query has nothing else).
std::vector<std::string> terms_of(std::string_view query);

// Which of the terms a list of words holds.
struct Match {
    std::vector<bool> terms;
    bool any = false;
};

Match match_terms(const std::vector<std::string>& terms, const std::vector<std::string>& words);
// Adds the terms the match holds to `into`.
void merge(std::vector<bool>& into, const Match& match);
// The terms marked in `hit`, in query order.
json::Array matched_terms(const std::vector<std::string>& terms, const std::vector<bool>& hit);
std::size_t count_true(const std::vector<bool>& flags);

// The videos a search looks through: the one named, or those of the active workspace.
std::expected<std::vector<const Video*>, Failure> search_candidates(
    const State& state, const std::optional<std::string>& video_id);

}  // namespace kavra::demo
