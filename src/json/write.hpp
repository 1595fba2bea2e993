// Writing values: the compact form (no white space, only '"', '\\' and U+0000..U+001F
// escaped) and the indented form; doubles with the shortest round-trip digits, always
// looking like floats ("12.0", "1e16").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kavra::json {

class LargeText;

// Compact form: no white space; only '"', '\\' and U+0000..U+001F are escaped.
void write_compact(const Value& value, std::string& out);
std::string to_compact(const Value& value);

// The number of bytes write_compact writes for the value, counted without writing
// them: a pass over the tree, with the texts of RawJson and Fragment values counted by
// their size.
std::size_t compact_size(const Value& value);

// The compact text of the value as one JSON string (quoted, escaped), appended to
// `out`. The compact text is escaped as it is written, never held on its own.
void write_compact_as_string(const Value& value, std::string& out);

// Indented form: two spaces per level, ": " after names, {} and [] for empty
// containers, no final line feed.
void write_pretty(const Value& value, std::string& out);
std::string to_pretty(const Value& value);

// The indented form escaped as the inside of a JSON string (what append_escaped gives
// for it), appended to `out` in one pass: a large text is never held unescaped.
void append_pretty_escaped(const Value& value, std::string& out);
void append_pretty_escaped(const Value& value, LargeText& out);

// A string as a quoted, escaped JSON string.
void write_string(std::string_view s, std::string& out);
// The same escapes, without the quotes.
void append_escaped(std::string_view s, std::string& out);
void append_escaped(std::string_view s, LargeText& out);

// Compact form for large values: RawJson and Fragment texts of at least `borrow_from`
// bytes are not copied into `out`; each is listed in `borrowed` with the offset of `out`
// where it stands, so that the caller can hand the pieces to the system without a copy.
// `out` is sized for the text and one more byte before it is written.
struct BorrowedText {
    std::size_t offset;
    std::string_view text;
};
void write_compact(const Value& value, std::string& out, std::vector<BorrowedText>& borrowed,
                   std::size_t borrow_from);

// A double as the writer renders it ("12.0", "0.5", "1e16", "-0.0").
void write_double(double d, std::string& out);

}  // namespace kavra::json
