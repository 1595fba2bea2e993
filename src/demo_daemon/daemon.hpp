// The demo daemon's request handling: one JSON request record in, one reply record out,
// for every daemon method the gateway calls. No HTTP here; see server.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "demo_daemon/library.hpp"
#include "demo_daemon/state.hpp"
#include "demo_daemon/synthetic.hpp"
#include "json/value.hpp"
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

private:
    State state_;
};

}  // namespace kavra::demo
