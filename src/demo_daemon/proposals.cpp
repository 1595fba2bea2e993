// The agent's proposals: each is checked, numbered and kept, pending the user's
// approval in the app; none changes the library.
#include <array>
#include <ctime>
#include <span>

#include "demo_daemon/methods.hpp"
#include "demo_daemon/params.hpp"

namespace kavra::demo {

namespace {

// propose_review_queue compares these by name, so their order shows only in the error text.
constexpr std::array<std::string_view, 3> REVIEW_TARGET_KINDS{"video", "moment", "scene"};
constexpr std::array<std::string_view, 3> SEQUENCE_KINDS{
    "generate_montage_draft", "recompose_montage_draft", "add_selection_to_montage"};
constexpr std::array<std::string_view, 2> EXPORT_KINDS{"quick_export_clips",
                                                       "prepare_export_package"};

// A proposal that carries a payload object, and what it needs besides, checked in this
// order: a "kind" from a fixed list, a "videoContextId".
struct PayloadProposal {
    std::string_view type;
    std::span<const std::string_view> kinds;  // empty: no "kind"
    // When false, videoContextId may be left out, but record still checks that a given one names a
    // known video.
    bool needs_context;
};
constexpr PayloadProposal SELECTS{"selects", {}, false};
constexpr PayloadProposal SEQUENCE{"sequence", SEQUENCE_KINDS, false};
constexpr PayloadProposal EXPORT{"export", EXPORT_KINDS, false};
constexpr PayloadProposal PREVIS_ANALYSIS{"previs_analysis", {}, true};

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the local tm, so threads that run this at once do not share a buffer. The
    // formatted text has whole seconds and 20 characters, well inside the 32 of buf.
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Checks the fields every proposal has and records it.
Outcome record(State& state, std::string_view type, const json::Object& params) {
    // Checked in this order, and the first fault ends the request before anything is recorded.
    for (std::string_view name : {"title", "description", "sourceQuery"}) {
        auto text = required_words(params, name);
        if (!text) return Fail(text.error());
    }
    auto context = optional_text(params, "videoContextId");
    if (!context) return Fail(context.error());
    if (*context && state.library().find_video(**context) == nullptr) {
        return Fail(not_found("video", **context));
    }
    Proposal proposal;
    proposal.type = type;
    // The loop above has shown that title is a string, so find cannot return null here.
    proposal.title = params.find("title")->as_string();
    proposal.created_at = utc_now();
    // The params are kept whole, so members that no check looks at stay with the proposal too.
    proposal.params = params;
    // The reply is built after this call because it needs the workspace returned here; proposal.id
    // is read only then as well, since nothing above sets it.
    const std::string workspace = state.record_proposal(proposal);
    return json::Object{
        {"proposalId", proposal.id},
        {"proposalType", proposal.type},
        {"status", "pending_approval"},
        {"requiresApproval", true},
        {"title", proposal.title},
        {"workspaceId", workspace},
        {"createdAt", proposal.created_at},
        {"message", "Proposal recorded. Approve it in Kavra to apply it."},
    };
}

// Runs the checks that differ between proposals before the shared ones in record. A
// propose_sequence request that lacks both kind and title therefore fails on kind.
Outcome propose(State& state, const json::Object& params, const PayloadProposal& proposal) {
    if (!proposal.kinds.empty()) {
        auto kind = required_choice(params, "kind", proposal.kinds);
        if (!kind) return Fail(kind.error());
    }
    if (proposal.needs_context) {
        // Only presence and type are tested here; record looks the video up.
        auto context = required_text(params, "videoContextId");
        if (!context) return Fail(context.error());
    }
    const json::Value* payload = params.find("payload");
    // Absent, null and any other type share one message, unlike the readers that say "is required"
    // for a missing member.
    if (payload == nullptr || !payload->is_object()) {
        return Fail(invalid("payload must be an object"));
    }
    return record(state, proposal.type, params);
}

}  // namespace

Outcome propose_review_queue(State& state, const json::Object& params) {
    // The kind comes first because it decides how each id below is looked up.
    auto kind = required_choice(params, "targetKind", REVIEW_TARGET_KINDS);
    if (!kind) return Fail(kind.error());
    const json::Value* ids = params.find("targetIds");
    if (ids == nullptr || ids->is_null()) return Fail(invalid("targetIds is required"));
    const json::Array* list = ids->if_array();
    if (list == nullptr) return Fail(invalid("targetIds must be an array"));
    if (list->empty()) return Fail(invalid("targetIds must not be empty"));
    const Library& library = state.library();
    // The first faulty id ends the request, and repeated ids pass. For "scene" only the string
    // test applies.
    for (const json::Value& id : *list) {
        if (!id.is_string()) return Fail(invalid("targetIds entries must be strings"));
        // Scenes are cut when the queue is built, so only videos and moments are known.
        const std::string_view target = REVIEW_TARGET_KINDS[*kind];
        if (target == "video" && library.find_video(id.as_string()) == nullptr) {
            return Fail(not_found("video", id.as_string()));
        }
        // find_moment returns an optional where find_video returns a pointer, hence the different
        // tests.
        if (target == "moment" && !library.find_moment(id.as_string())) {
            return Fail(not_found("moment", id.as_string()));
        }
    }
    return record(state, "review_queue", params);
}

// No kind is asked for; one that is sent anyway is kept unchecked with the params.
Outcome propose_selects(State& state, const json::Object& params) {
    return propose(state, params, SELECTS);
}

Outcome propose_sequence(State& state, const json::Object& params) {
    return propose(state, params, SEQUENCE);
}

// With two kinds, a wrong one is answered by "kind must be quick_export_clips or
// prepare_export_package (got 'x')".
Outcome propose_export(State& state, const json::Object& params) {
    return propose(state, params, EXPORT);
}

// Without a videoContextId this fails with "videoContextId is required", even when the payload is
// missing too, because the context is checked first.
Outcome propose_previs_analysis(State& state, const json::Object& params) {
    return propose(state, params, PREVIS_ANALYSIS);
}

}  // namespace kavra::demo
