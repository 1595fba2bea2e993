// What every message is handled with.
#pragma once

#include <string_view>
#include <vector>

#include "gateway/settings.hpp"
#include "json/value.hpp"

namespace kavra::gateway {

class RequestLog;
class DaemonPort;

// The daemon endpoint and the settings, both read at start-up, the request log when
// there is one, the port that carries daemon calls (none: each call is made on the
// spot), and where listens opened by 2026-07-28 clients are recorded (none: they are
// not kept).
struct Context {
    std::string_view endpoint;
    Settings settings = {};
    RequestLog* log = nullptr;
    DaemonPort* daemon = nullptr;
    std::vector<json::Value>* open_listens = nullptr;
};

}  // namespace kavra::gateway
