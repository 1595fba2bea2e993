// Small helpers shared by the agent tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "json/read.hpp"

namespace kavra::agent::test_support {

// Arguments written as JSON text; the text must hold an object.
inline kavra::json::Object object_from(std::string_view text) {
    auto value = kavra::json::parse(text);
    if (!value || !value->is_object()) {
        ADD_FAILURE() << "fixture is not a JSON object: " << text;
        return {};
    }
    return value->as_object();
}

// A fixture file of this test folder, read whole.
inline std::string read_fixture(std::string_view name) {
    std::string path = std::string(KAVRA_SOURCE_DIR) + "/tests/unit/agent/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kavra::agent::test_support
