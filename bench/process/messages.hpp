// The MCP messages process_bench writes to the gateway, and the check of an answer.
#pragma once

#include <string>
#include <string_view>

namespace kavra::bench {

// The initialize request, as one line.
extern const std::string INITIALIZE;

// A JSON-RPC request line; params are JSON text, left out when empty.
std::string request(long id, std::string_view method, std::string_view params = {});
// The gateway's answer to a ping, without its line feed.
std::string pong(long id);
// A tools/call request line; arguments are JSON text.
std::string tool_call(long id, std::string_view name, std::string_view arguments = "{}");

// Ends the run unless the answer is as expected.
void require(bool ok, const char* what, std::string_view line);
// Ends the run unless the line is a successful kavra_status result.
void require_status_ready(std::string_view line);

}  // namespace kavra::bench
