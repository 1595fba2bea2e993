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
    std::string library_path;  // empty: the built-in sample library
    std::string port_file;     // empty: the port is not written anywhere
    bool verbose = false;
    double synthetic_mb = 0.0;  // 0: no synthetic transcript
    unsigned delay_ms = 0;      // how long each daemon request waits before it is answered
    bool help = false;
};

// Reads the arguments after the program name. Options take their value as the next
// argument or after "=" ("--port 8080", "--port=8080").
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

// The --help text.
std::string usage_text();

}  // namespace kavra::demo
