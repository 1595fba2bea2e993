// What every message is handled with.
#pragma once

#include <string_view>

#include "gateway/settings.hpp"

namespace kavra::gateway {

class RequestLog;
class DaemonPort;

// The daemon endpoint and the settings, both read at start-up, the request log when
// there is one, and the port that carries daemon calls (none: each call is made on the
// spot).
struct Context {
    std::string_view endpoint;
    Settings settings = {};
    RequestLog* log = nullptr;
    DaemonPort* daemon = nullptr;
};

}  // namespace kavra::gateway
