// The demo daemon's request handling: one JSON request record in, one reply record out,
// for every daemon method the gateway calls. No HTTP here; see server.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "demo_daemon/library.hpp"
#include "demo_daemon/synthetic.hpp"
#include "json/json.hpp"
#include "kavra_version.hpp"

namespace kavra::demo {

inline constexpr std::string_view DAEMON_NAME = "kavra-demo-daemon";
inline constexpr std::string_view DAEMON_VERSION = kavra::VERSION;
inline constexpr std::string_view RPC_PATH = "/v1/rpc-json";
inline constexpr std::uint16_t DEFAULT_PORT = 59666;

// A refused or failed method call, sent back as the reply's data.
struct Failure {
    std::string code;  // "invalid_params", "not_found" or "unknown_method"
    std::string message;
};

using Outcome = std::expected<json::Value, Failure>;

// The HTTP answer to one request body. The body is head + middle + tail; middle borrows
// the pre-serialised synthetic transcript and is empty otherwise.
struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string head;
    std::string_view middle;
    std::string tail;
    // What the request was and how it ended, for the --verbose log.
    std::string summary;

    std::size_t size() const { return head.size() + middle.size() + tail.size(); }
    std::string body() const;
};

// Adds the synthetic video to the library: a video outside every workspace that is
// reachable by its id only. Fails when the library already has a video of that id.
std::expected<void, std::string> add_synthetic_video(Library& library,
                                                     const SyntheticTranscript& synthetic);

class Daemon {
public:
    // With a synthetic transcript, the library must hold the synthetic video
    // (add_synthetic_video).
    explicit Daemon(Library library, std::optional<SyntheticTranscript> synthetic = std::nullopt);

    // Answers one request body: a reply record, or status 400 when the body is not a
    // request record. Safe to call from several threads at once.
    Answer answer(std::string_view body);

    // Runs one method; the outcome is the reply's data.
    Outcome call(std::string_view method, const json::Value& params);

    const Library& library() const { return library_; }

    struct Method;

private:
    struct Proposal {
        std::string id;
        std::string type;
        std::string title;
        std::string created_at;
        json::Value params;
    };

    Outcome get_status(const json::Value& params);
    Outcome list_workspaces(const json::Value& params);
    Outcome get_active_workspace(const json::Value& params);
    Outcome set_active_workspace(const json::Value& params);
    Outcome get_library_context(const json::Value& params);
    Outcome get_library_health_summary(const json::Value& params);
    Outcome get_sources(const json::Value& params);
    Outcome search_videos(const json::Value& params);
    Outcome search_moments(const json::Value& params);
    Outcome get_video(const json::Value& params);
    Outcome inspect_video(const json::Value& params);
    Outcome inspect_moment(const json::Value& params);
    Outcome get_video_transcript(const json::Value& params);
    Outcome get_video_moments(const json::Value& params);
    Outcome list_background_tasks(const json::Value& params);
    Outcome propose_review_queue(const json::Value& params);
    Outcome propose_selects(const json::Value& params);
    Outcome propose_sequence(const json::Value& params);
    Outcome propose_export(const json::Value& params);
    Outcome propose_kind(const json::Value& params, std::span<const std::string_view> kinds,
                         std::string_view proposal);
    Outcome propose_previs_analysis(const json::Value& params);

    std::string active_workspace_id() const;
    json::Value workspace_record(const Workspace& workspace, std::string_view active_id) const;
    json::Value health_summary(const Workspace& workspace) const;
    json::Array sources_of(std::string_view workspace_id) const;
    std::vector<const Video*> videos_in(std::string_view workspace_id) const;
    json::Array transcript_segments(const Video& video, std::size_t layer, double from, double to,
                                    std::size_t max) const;
    std::string transcript_status(const Video& video) const;
    Outcome record_proposal(std::string_view type, const json::Object& params);
    std::optional<Answer> synthetic_answer(std::uint64_t id, const json::Value& params) const;

    Library library_;
    std::optional<SyntheticTranscript> synthetic_;
    std::chrono::steady_clock::time_point started_;

    mutable std::mutex mutex_;  // guards the members below
    std::string active_workspace_id_;
    std::vector<Proposal> proposals_;
};

}  // namespace kavra::demo
