// Reading JSON text into values: exactly one JSON text, faults with exact descriptions
// and "line L column C" positions, decimal text read correctly rounded.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kavra::json {

// Nesting deeper than this many arrays and objects is "recursion limit exceeded".
inline constexpr int MAX_DEPTH = 127;

// Reads exactly one JSON text (JSON white space around it allowed). The error is the
// fault's description followed by " at line L column C".
//
// Arrays and objects are built as trees down to `built_levels` levels of nesting (the
// top value is level 1); deeper ones become Fragments. Large daemon results are read
// with two levels: the reply and its data stay inspectable, and the rest costs about
// its text in memory instead of a tree several times that size. Faults and their
// positions are the same whatever the levels.
std::expected<Value, std::string> parse(std::string_view text, int built_levels = MAX_DEPTH);

// Like parse, but when the top value is an object its members are handed out in input
// order with repeated names kept (the returned value is then null). Other top values
// come back as from parse.
std::expected<Value, std::string> parse_keeping_top_members(std::string_view text,
                                                            std::vector<Member>& top_members,
                                                            bool& top_is_object,
                                                            int built_levels = MAX_DEPTH);

// The same for a text that `owner` keeps alive: fragments of at least
// SHARED_FRAGMENT_BYTES that stand in the text as they are (already canonical) are views
// into it that share its ownership, not copies.
inline constexpr std::size_t SHARED_FRAGMENT_BYTES = 64 * 1024;
std::expected<Value, std::string> parse_keeping_top_members(std::string_view text,
                                                            const std::shared_ptr<const void>& owner,
                                                            std::vector<Member>& top_members,
                                                            bool& top_is_object,
                                                            int built_levels = MAX_DEPTH);

// The value with every Fragment in it read into the tree it stands for (RawJson texts
// are left as they are). A fragment's text is canonical JSON the reader wrote, so it
// always reads back.
Value expand(const Value& value);

}  // namespace kavra::json
