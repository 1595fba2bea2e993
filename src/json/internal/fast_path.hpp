// The JSON library's fast path, for its own sources and tests only.
//
// The canonical check: a daemon's reply is usually already in the compact writer's
// canonical form, so a container kept as text is checked to be so in one pass and kept
// as it stands (shared with the reply when large); anything else goes to the exact
// reader, which alone reports faults.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/internal/kernels.hpp"
#include "json/read.hpp"
#include "text/text.hpp"

namespace kavra::json::detail {

// The end of the canonical compact container (array or object) that starts at text[i],
// or 0 when the text from there is not one: not compact (white space), members not in
// strictly ascending order of name or a name with an escape, a number or a string not
// in the form the compact writer gives it, nesting deeper than `max_depth` levels (the
// container itself counted), or not JSON at all. When it gives an end, the reader would
// read the same bytes without a fault and write them back unchanged; when it gives 0,
// the reader must read them itself.
std::size_t canonical_container_end(const unsigned char* text, std::size_t len, std::size_t i, int max_depth);

// The compact writer's text of a double into `buf` (32 bytes is enough); its length.
// format_double_general always takes the standard library's shortest formatting;
// format_double takes a short cut for short decimals first (the tests compare the two).
std::size_t format_double(double d, char* buf);
std::size_t format_double_general(double d, char* buf);

// The reader without its fast path: every container kept as text is read and written
// byte by byte. What parse gives must always equal what this gives (the differential
// fuzz target checks it).
std::expected<Value, std::string> parse_exact(std::string_view text, int built_levels);

}  // namespace kavra::json::detail
