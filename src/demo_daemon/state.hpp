// What the demo daemon's methods work on: the library and the synthetic transcript,
// fixed at start-up, and the two things requests change, the active workspace and the
// recorded proposals. Safe to share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demo_daemon/library.hpp"
#include "demo_daemon/synthetic.hpp"
#include "json/value.hpp"

namespace kavra::demo {

struct Proposal {
    std::string id;  // "proposal-N", given when it is recorded
    std::string type;
    std::string title;
    std::string created_at;
    json::Value params;
};

class State {
public:
    State(Library library, std::optional<SyntheticTranscript> synthetic);

    const Library& library() const { return library_; }
    // The synthetic transcript when the video is the synthetic one this daemon serves;
    // null otherwise.
    const SyntheticTranscript* synthetic_of(const Video& video) const;
    const SyntheticTranscript* synthetic() const { return synthetic_ ? &*synthetic_ : nullptr; }
    double uptime_seconds() const;

    std::string active_workspace_id() const;
    void set_active_workspace_id(std::string id);

    // Gives the proposal its id and keeps it; returns the id of the workspace that was
    // active at that moment.
    std::string record_proposal(Proposal& proposal);

    struct RecentProposals {
        std::size_t total = 0;  // recorded so far
        std::vector<Proposal> newest_first;
    };
    // The last `count` proposals and how many there are, read at one moment.
    RecentProposals recent_proposals(std::size_t count) const;

private:
    Library library_;
    std::optional<SyntheticTranscript> synthetic_;
    std::chrono::steady_clock::time_point started_;

    mutable std::mutex mutex_;  // guards the members below
    std::string active_workspace_id_;
    std::vector<Proposal> proposals_;
};

}  // namespace kavra::demo
