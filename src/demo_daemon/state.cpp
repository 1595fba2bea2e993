/*
 * Holds what requests share: the mutex covers the active workspace and the proposals, while the
 * library, transcript and start time are read without it.
 */
#include "demo_daemon/state.hpp"

#include <utility>

namespace kavra::demo {

// active_workspace_id_ reads library_, not the moved-from parameter, and relies on library_ being
// declared first.
State::State(Library library, std::optional<SyntheticTranscript> synthetic)
    : library_(std::move(library)),
      synthetic_(std::move(synthetic)),
      started_(std::chrono::steady_clock::now()),
      active_workspace_id_(library_.initial_workspace_id) {}

const SyntheticTranscript* State::synthetic_of(const Video& video) const {
    return synthetic_ && video.id == SYNTHETIC_VIDEO_ID ? &*synthetic_ : nullptr;
}

double State::uptime_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string State::active_workspace_id() const {
    std::lock_guard lock(mutex_);
    return active_workspace_id_;
}

void State::set_active_workspace_id(std::string id) {
    std::lock_guard lock(mutex_);
    active_workspace_id_ = std::move(id);
}

std::string State::record_proposal(Proposal& proposal) {
    std::lock_guard lock(mutex_);
    // Numbering, storing and reading the workspace share one lock, so concurrent calls get
    // distinct ids.
    proposal.id = "proposal-" + std::to_string(proposals_.size() + 1);
    proposals_.push_back(proposal);
    return active_workspace_id_;
}

State::RecentProposals State::recent_proposals(std::size_t count) const {
    std::lock_guard lock(mutex_);
    RecentProposals out{proposals_.size(), {}};
    // Avoids unsigned wrap-around: 8 recorded and a count of 3 give 5; 3 recorded and a count of 5
    // give 0.
    const std::size_t from = proposals_.size() > count ? proposals_.size() - count : 0;
    for (std::size_t i = proposals_.size(); i > from; --i) out.newest_first.push_back(proposals_[i - 1]);
    return out;
}

}  // namespace kavra::demo
