// Reading the params of a method. Each reader names the member in its failure, as the
// daemon reports it ("limit must not be negative"); a member that is absent or null
// counts as left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "demo_daemon/daemon.hpp"
#include "json/value.hpp"

namespace kavra::demo {

using Fail = std::unexpected<Failure>;

Failure invalid(std::string message);
// "video not found: vid-x"
Failure not_found(std::string_view what, std::string_view id);

// The names separated by ", ", the last one by `last_separator`.
std::string join(std::span<const std::string_view> names, std::string_view last_separator);

std::expected<std::string, Failure> required_text(const json::Object& params,
                                                  std::string_view name);
std::expected<std::optional<std::string>, Failure> optional_text(const json::Object& params,
                                                                 std::string_view name);
// A text that must hold more than white space.
std::expected<std::string, Failure> required_words(const json::Object& params,
                                                   std::string_view name);
// A count: an integer that is not negative; `fallback` when left out.
std::expected<std::uint64_t, Failure> optional_count(const json::Object& params,
                                                     std::string_view name,
                                                     std::uint64_t fallback);
std::expected<std::optional<double>, Failure> optional_number(const json::Object& params,
                                                              std::string_view name);
// Null when left out.
std::expected<const json::Object*, Failure> optional_object(const json::Object& params,
                                                            std::string_view name);

// A text that must be one of `allowed`: its position there.
std::expected<std::size_t, Failure> required_choice(const json::Object& params,
                                                    std::string_view name,
                                                    std::span<const std::string_view> allowed);
// The same, `fallback` when left out.
std::expected<std::size_t, Failure> optional_choice(const json::Object& params,
                                                    std::string_view name,
                                                    std::span<const std::string_view> allowed,
                                                    std::size_t fallback);

}  // namespace kavra::demo
