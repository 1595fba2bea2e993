#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Empty parts count: the host parser tells "1.2.3.4." from "1.2.3.4" by the last one.
TEST(Split, KeepsEveryPartEmptyOnesIncluded) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(text::split("", '.'), Parts({""}));
    EXPECT_EQ(text::split(".", '.'), Parts({"", ""}));
    EXPECT_EQ(text::split("a..b.", '.'), Parts({"a", "", "b", ""}));
    EXPECT_EQ(text::split("abc", '.'), Parts({"abc"}));
}

TEST(TrimUnicodeWhitespace, RemovesWhiteSpaceCodePointsAtBothEnds) {
    const std::vector<std::string_view> white_space = {
        "\t",           "\n",           "\v",           "\f",           "\r",
        " ",            "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
        "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    for (std::string_view ws : white_space) {
        std::string text = std::string(ws) + std::string(ws) + "a" + std::string(ws) + "b" +
                           std::string(ws);
        EXPECT_EQ(text::trim_unicode_whitespace(text), std::string("a") + std::string(ws) + "b")
            << "code point bytes of length " << ws.size();
    }
}

TEST(TrimUnicodeWhitespace, KeepsOtherCodePoints) {
    struct TrimCase {
        std::string_view text;
        std::string_view trimmed;
    };
    const std::vector<TrimCase> cases = {
        {"", ""},
        {" \t\xE3\x80\x80 ", ""},
        {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // U+200B zero width space
        {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a"},                          // U+180E
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                          // U+FEFF
        {"a\xE2\x82\x80", "a\xE2\x82\x80"},                                // U+2080 subscript zero
        {"a\xC2\x86", "a\xC2\x86"},                                        // U+0086
        {" \xC3\xA0 ", "\xC3\xA0"},                                        // U+00E0 ends in A0
        {"\xE3\x80\x81 ", "\xE3\x80\x81"},                                 // U+3001
        {"\xE2\x80\xA7", "\xE2\x80\xA7"},                                  // U+2027
        {"\xF0\x9F\x8E\x80 ", "\xF0\x9F\x8E\x80"},                         // U+1F380 ends in 80
    };
    for (const TrimCase& c : cases) EXPECT_EQ(text::trim_unicode_whitespace(c.text), c.trimmed);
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
        auto e = kavra::text::find_utf8_error(c.text);
        EXPECT_EQ(!e.has_value(), c.valid) << c.text;
        if (e) {
            EXPECT_EQ(e->valid_up_to, c.valid_up_to) << c.text;
            EXPECT_EQ(e->error_len, c.error_len) << c.text;
        }
    }
}
