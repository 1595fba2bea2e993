// The process: informational options, the daemon endpoint, the settings, the stdio loop.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kavra::gateway {

// The exit status after a setting that cannot be used; nothing has been read.
inline constexpr int START_UP_ERROR_STATUS = 2;

// The main task. Yields the exit status.
int run_gateway(std::span<const std::string_view> args);

// The daemon endpoint from the environment, read once at start-up.
std::string resolve_daemon_rpc_url();

}  // namespace kavra::gateway
