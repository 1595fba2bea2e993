// The stdio event loop (docs/event-loop.md).
#pragma once

#include <expected>
#include <string>

#include "gateway/context.hpp"

namespace kavra::gateway {

// Reads MCP messages from standard input until it ends, and answers them on standard
// output. The error is the fatal message.
std::expected<void, std::string> run_stdio_loop(const Context& context);

}  // namespace kavra::gateway
