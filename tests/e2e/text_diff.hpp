// Readable reports of how an actual output differs from the expected one.
#pragma once

#include <string>
#include <string_view>

namespace kavra::e2e {

// Empty when the texts are equal. Otherwise the position of the first differing byte
// (line and column) and a unified diff of the lines, with control and non-ASCII bytes
// shown as escapes so that a stray carriage return or a missing final line feed is
// visible. Very large texts get only the first difference.
std::string describe_difference(std::string_view stream, std::string_view expected, std::string_view actual);

// A text with \n, \r, \t, \\ and \xHH escapes for bytes outside printable ASCII
// (UTF-8 sequences are kept), cut to `limit` bytes.
std::string visible(std::string_view text, std::size_t limit = 300);

}  // namespace kavra::e2e
