// What every fuzz target shares: a property check that aborts with a message (libFuzzer
// then saves the input as a crash), the endpoint that makes daemon calls fail before
// anything is sent, and the input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, \
                         #condition);                                                          \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace kavra::fuzz {

// Not an absolute URL: every daemon call ends with "builder error" before a socket is
// opened, so the targets never touch the network.
inline constexpr std::string_view NO_DAEMON = "no daemon here";

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kavra::fuzz
