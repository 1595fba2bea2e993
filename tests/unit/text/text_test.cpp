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

TEST(Utf8, CheckReportsWhereAndHowLong) {
    struct Case {
        std::string text;
        bool valid;
        std::size_t valid_up_to, error_len;
    } cases[] = {
        {"plain ascii text that is longer than eight bytes", true, 0, 0},
        {"é日本😀", true, 0, 0},
        {"\xFF", false, 0, 1},
        {"ab\xC3", false, 2, 0},             // ends inside a sequence
        {"\xE2\x82" "A", false, 0, 2},       // third byte missing
        {"\xED\xA0\x80", false, 0, 1},       // surrogate
        {"\xC0\xAF", false, 0, 1},           // overlong
        {"\xF0\x9F\x98", false, 0, 0},
        {"\xF4\x90\x80\x80", false, 0, 1},   // above U+10FFFF
        {"12345678\xF0\x9F\x98" "x", false, 8, 3},
    };
    for (const Case& c : cases) {
        auto e = kavra::text::check_utf8(c.text);
        EXPECT_EQ(!e.has_value(), c.valid) << c.text;
        if (e) {
            EXPECT_EQ(e->valid_up_to, c.valid_up_to) << c.text;
            EXPECT_EQ(e->error_len, c.error_len) << c.text;
        }
    }
}
