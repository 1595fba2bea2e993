/*
 * Builds the JSON-RPC lines sent to the gateway by joining strings, and checks answers by matching
 * their text without parsing JSON. Nothing is escaped, so methods, names and arguments must
 * already be fit to stand inside JSON.
 */
#include "messages.hpp"

#include <algorithm>

#include "processes.hpp"

namespace kavra::bench {

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"process_bench","version":"1"}}})"
    "\n";

std::string request(long id, std::string_view method, std::string_view params) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + '"';
    if (!params.empty()) line += ",\"params\":" + std::string(params);
    return line + "}\n";
}

// Callers compare this with the whole answer, so the key order and lack of spaces matter.
std::string pong(long id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; }

std::string tool_call(long id, std::string_view name, std::string_view arguments) {
    return request(id, "tools/call", R"({"name":")" + std::string(name) + R"(","arguments":)" + std::string(arguments) + "}");
}

// The view need not end in a null byte, so its length is passed explicitly, capped at 300 bytes.
void require(bool ok, const char* what, std::string_view line) {
    if (!ok)
        fatal("%s: unexpected answer %.*s", what, static_cast<int>(std::min<std::size_t>(line.size(), 300)),
              line.data());
}

void require_status_ready(std::string_view line) {
    require(line.find(R"("text":"kavra_status returned status ready.")") != std::string_view::npos &&
                line.find(R"("isError":false)") != std::string_view::npos,
            "kavra_status", line);
}

}  // namespace kavra::bench
