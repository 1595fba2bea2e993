// The demo daemon's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "demo_daemon/daemon.hpp"

namespace kavra::demo {

struct Options {
    std::uint16_t port = DEFAULT_PORT;  // 0 picks any free port
    std::string library_path;
    bool verbose = false;
    double synthetic_mb = 0.0;  // 0: no synthetic transcript
    bool help = false;
};

// Reads the arguments after the program name. Options take their value as the next
// argument or after "=" ("--port 8080", "--port=8080").
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args,
                                                  std::string default_library);

// The --help text.
std::string usage_text(std::string_view default_library);

}  // namespace kavra::demo
