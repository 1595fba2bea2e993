// The one-line summary beside every successful tool result. It looks only at the
// shape of the result and at its "status" and "running" members.
#include "agent/agent_contract.hpp"

namespace kavra::agent {

std::string summarize_tool_result(std::string_view tool_name,
                                  const kavra::json::Value& result) {
    std::string line(tool_name);
    if (const auto* items = result.if_array()) {
        line += " returned " + std::to_string(items->size()) + " item(s).";
    } else if (const auto* object = result.if_object()) {
        const auto* status = object->find("status");
        const auto* running = object->find("running");
        if (status && status->is_string()) {
            line += " returned status " + status->as_string() + ".";
        } else if (running && running->is_bool()) {
            line += running->as_bool() ? " returned running=true." : " returned running=false.";
        } else {
            line += " returned an object with " + std::to_string(object->size()) + " field(s).";
        }
    } else {
        line += " returned a value.";
    }
    return line;
}

}  // namespace kavra::agent
