/*
 * Turns the command line into an Options value, or into one error text that says what was refused.
 * parse_options walks the arguments once, from left to right, and hands numeric values to the
 * small readers above it, which return nothing for bad text so that the caller can word the error
 * with the option's name. File names are only checked for being non-empty; opening them is left to
 * the caller. usage_text is written by hand, so a new option has to be added there as well as in
 * parse_options.
 */
#include "demo_daemon/options.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include <fast_float/fast_float.h>

#include "demo_daemon/synthetic.hpp"

namespace kavra::demo {

namespace {

std::optional<std::uint16_t> read_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For an unsigned value from_chars skips no white space and takes no sign, so "", " 80" and
    // "-1" fail by error code, while "80x" parses as 80 and fails because end stops at the x.
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<double> read_megabytes(std::string_view text) {
    double value = 0.0;
    auto [end, ec] = fast_float::from_chars(text.data(), text.data() + text.size(), value);
    // fast_float also reads "nan", and both comparisons are false for a NaN, so isfinite has to
    // catch it. Zero is refused because 0.0 in Options means that no synthetic transcript is
    // wanted.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0 || value > SYNTHETIC_MAX_MB) {
        return std::nullopt;
    }
    return value;
}

// At most ten minutes: a stand-in for a slow daemon, not for a dead one.
std::optional<unsigned> read_delay(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The limit is 10 * 60 * 1000 milliseconds: 600000 passes and 600001 does not. Zero is valid
    // here, unlike for the megabytes.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 600000) return std::nullopt;
    return value;
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Help does not end the loop, so a faulty argument after it still gives an error
            // instead of the help text.
            options.help = true;
            continue;
        }
        if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Only the first "=" splits, so "--library=a=b" names the file "a=b". "--port=" gives an
        // empty value rather than none, so the next argument is not taken in its place.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--port" && name != "--port-file" && name != "--library" &&
            name != "--synthetic-transcript-mb" && name != "--delay-ms") {
            return std::unexpected("unknown option: " + std::string(arg));
        }
        if (!value) {
            if (i + 1 >= args.size()) return std::unexpected(std::string(name) + " needs a value");
            // The next argument is taken whatever it looks like: "--library --verbose" names a
            // file "--verbose". The increment keeps the loop from reading the value again as an
            // option.
            value = args[++i];
        }
        if (name == "--port") {
            auto port = read_port(*value);
            if (!port) {
                return std::unexpected("--port must be a number from 0 to 65535 (got '" +
                                       std::string(*value) + "')");
            }
            options.port = *port;
        } else if (name == "--port-file") {
            if (value->empty()) return std::unexpected("--port-file needs a file name");
            options.port_file = std::string(*value);
        } else if (name == "--library") {
            if (value->empty()) return std::unexpected("--library needs a file name");
            options.library_path = std::string(*value);
        } else if (name == "--delay-ms") {
            auto ms = read_delay(*value);
            if (!ms) {
                return std::unexpected("--delay-ms must be a number of milliseconds from 0 to 600000 (got '" +
                                       std::string(*value) + "')");
            }
            options.delay_ms = *ms;
        } else {
            // Only --synthetic-transcript-mb is left at this point. A name added to the check
            // above without a branch of its own would land here and be read as megabytes.
            auto mb = read_megabytes(*value);
            if (!mb) {
                return std::unexpected(
                    "--synthetic-transcript-mb must be a number above 0 and at most 4096 (got '" +
                    std::string(*value) + "')");
            }
            options.synthetic_mb = *mb;
        }
    }
    return options;
}

std::string usage_text() {
    std::string text;
    text += "Usage: kavra-demo-daemon [--port N] [--port-file FILE] [--library FILE]\n";
    text += "                         [--synthetic-transcript-mb N] [--delay-ms N] [--verbose]\n";
    text += "\n";
    text += "A stand-in for the Kavra daemon: answers daemon requests by HTTP POST at\n";
    text += "http://127.0.0.1:PORT/v1/rpc-json from a sample library, for trying and testing\n";
    text += "kavra-mcp without the desktop application.\n";
    text += "\n";
    text += "Options:\n";
    text += "  --port N                     listen on 127.0.0.1 port N (default 59666; 0 picks\n";
    text += "                               a free port, shown with --verbose)\n";
    text += "  --port-file FILE             once listening, write the port and a line feed\n";
    text += "                               to FILE (for scripts that start it on port 0)\n";
    text += "  --library FILE               the library to serve (default: the built-in\n";
    text += "                               sample library)\n";
    text += "  --synthetic-transcript-mb N  also serve a video \"synthetic\" whose transcript\n";
    text += "                               is about N megabytes of JSON, made at start-up\n";
    text += "  --delay-ms N                 answer each daemon request N milliseconds late\n";
    text += "                               (a slow daemon, for trying concurrent calls)\n";
    text += "  --verbose, -v                log one line per request to standard error\n";
    text += "  --help, -h                   show this text\n";
    text += "\n";
    text += "SIGINT or SIGTERM stops the daemon; it exits with status 0.\n";
    return text;
}

}  // namespace kavra::demo
