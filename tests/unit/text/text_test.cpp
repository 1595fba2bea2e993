#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/text.hpp"

namespace text = kavra::text;

namespace {

// The first and last code point of each encoded width, and a four-byte one whose second
// byte uses all six of its bits (U+2A6D6). The JSON reader never needs the code point
// and no URL case has one that shows a wrong shift or mask in the four-byte form.
TEST(Utf8, EncodesAndDecodesEachWidthAtItsBounds) {
    struct Case {
        char32_t cp;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x2A6D6, "\xF0\xAA\x9B\x96"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string encoded;
        text::append_utf8(c.cp, encoded);
        EXPECT_EQ(encoded, c.bytes) << std::hex << static_cast<std::uint32_t>(c.cp);
        // Read where it stands after other text, with text after it.
        const std::string in_text = "ab" + c.bytes + "z";
        const text::Utf8Sequence read = text::decode_utf8_at(in_text, 2);
        EXPECT_TRUE(read.valid) << std::hex << static_cast<std::uint32_t>(c.cp);
        EXPECT_EQ(read.code_point, c.cp);
        EXPECT_EQ(read.length, c.bytes.size());
    }
}

}  // namespace
