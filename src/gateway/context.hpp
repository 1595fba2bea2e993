// What every message is handled with.
#pragma once

#include <string_view>

#include "gateway/settings.hpp"

namespace kavra::gateway {

class RequestLog;
class DaemonPort;

// The daemon endpoint and the settings, both read at start-up, the request log when
// there is one, and the port that carries daemon calls (none: each call is made on the
// spot). A context is copied for every message the loop handles (each names its own
// port), so what it shares it lends: the settings live as long as the loop.
struct Context {
    std::string_view endpoint;
    const Settings& settings = UNSET_SETTINGS;
    RequestLog* log = nullptr;
    DaemonPort* daemon = nullptr;
};

}  // namespace kavra::gateway
