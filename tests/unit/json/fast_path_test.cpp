// The reader's fast path against the exact reader, on the inputs a block-wise scanner
// gets wrong: a quote, backslash, control byte or broken UTF-8 sequence at every position
// of a 64-byte block, long runs of escapes, and numbers that end at a block's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/internal/fast_path.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace json = kavra::json;
namespace detail = kavra::json::detail;

namespace {

const auto* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The fast path (built levels 0 to 2, so the text is kept whole or in parts) and the
// exact reader give the same value and the same fault; the compact text is `compact`, or
// the fault is `error`.
void expect_read(const std::string& input, const std::string& compact, const std::string& error = "") {
    for (int levels : {0, 1, 2, json::MAX_DEPTH}) {
        auto fast = json::parse(input, levels);
        auto exact = detail::parse_exact(input, levels);
        ASSERT_EQ(fast.has_value(), exact.has_value()) << input;
        if (!error.empty()) {
            ASSERT_FALSE(fast) << input;
            EXPECT_EQ(fast.error(), error) << input;
            EXPECT_EQ(exact.error(), error) << input;
            continue;
        }
        ASSERT_TRUE(fast) << input << ": " << fast.error();
        EXPECT_EQ(json::to_compact(*fast), compact) << input;
        EXPECT_EQ(json::to_compact(*exact), compact) << input;
        EXPECT_EQ(*fast, *exact) << input;
    }
}

std::string column(std::size_t c) { return " at line 1 column " + std::to_string(c); }

}  // namespace

// Both scanner forms stop at the first stop byte wherever it stands in a block, and
// never before (for the ASCII scanner, a byte of 0x80 and above).
TEST(JsonScan, BothFormsStopAtTheFirstStopByte) {
    struct Stop {
        unsigned char byte;
        bool string_stop, escaped;
    } stops[] = {{'"', true, true},  {'\\', true, true}, {0x00, true, true}, {0x1f, true, true},
                 {0x80, true, false}, {0xff, true, false}, {0xc3, true, false}, {' ', false, false},
                 {0x7f, false, false}, {'/', false, false}, {'!', false, false}, {'#', false, false}};
    for (std::size_t start : {0u, 1u, 7u, 15u}) {
        for (std::size_t at = start; at < 64 + 24; ++at) {
            for (const Stop& s : stops) {
                std::string block(64 + 24, 'a');
                block[at] = static_cast<char>(s.byte);
                if (at + 1 < block.size()) block[at + 1] = '"';  // a later stop must not win
                const std::size_t plain = s.string_stop ? at : at + 1;
                const std::size_t unescaped = s.escaped ? at : at + 1;
                EXPECT_EQ(detail::skip_plain(bytes(block), start, block.size()), std::min(plain, block.size()));
                EXPECT_EQ(detail::skip_plain_portable(bytes(block), start, block.size()), std::min(plain, block.size()));
                EXPECT_EQ(detail::skip_unescaped(bytes(block), start, block.size()), std::min(unescaped, block.size()));
                EXPECT_EQ(detail::skip_unescaped_portable(bytes(block), start, block.size()),
                          std::min(unescaped, block.size()));
                const std::size_t ascii = s.byte >= 0x80 ? at : block.size();
                EXPECT_EQ(detail::skip_ascii(bytes(block), start, block.size()), ascii);
                EXPECT_EQ(detail::skip_ascii_portable(bytes(block), start, block.size()), ascii);
            }
        }
    }
    const std::string plain(100, 'x');
    EXPECT_EQ(detail::skip_plain(bytes(plain), 3, plain.size()), plain.size());
    EXPECT_EQ(detail::skip_unescaped_portable(bytes(plain), 3, plain.size()), plain.size());
}

// Both forms of the block masks mark exactly the bytes the byte tests mark, wherever
// they stand in the 64 bytes.
TEST(JsonScan, BothBlockMaskFormsMarkEveryByte) {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned char>(state >> 56);
    };
    const unsigned char interesting[] = {'"', '\\', 0x00, 0x1f, 0x20, 0x7f, 0x80, 0xff, 0xc3, '0', '9', '/', ':', 'a'};
    for (int round = 0; round < 2000; ++round) {
        unsigned char block[64];
        for (unsigned char& b : block) b = round % 2 ? next() : interesting[next() % sizeof interesting];
        std::uint64_t escaped = 0, high = 0, non_digits = 0;
        for (int k = 0; k < 64; ++k) {
            if (detail::is_escaped(block[k])) escaped |= std::uint64_t{1} << k;
            if (block[k] >= 0x80) high |= std::uint64_t{1} << k;
            if (block[k] < '0' || block[k] > '9') non_digits |= std::uint64_t{1} << k;
        }
        for (const detail::StringBits bits : {detail::string_bits(block), detail::string_bits_portable(block)}) {
            EXPECT_EQ(bits.escaped, escaped);
            EXPECT_EQ(bits.high, high);
        }
        EXPECT_EQ(detail::non_digit_bits(block), non_digits);
        EXPECT_EQ(detail::non_digit_bits_portable(block), non_digits);
    }
}

// Every escaper form gives the escapes of a plain byte-by-byte rendering, for a byte to
// escape at every position of a block and at the very end.
TEST(JsonScan, EveryEscaperFormEscapesEveryPosition) {
    auto reference = [](std::string_view s) {
        std::string out;
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            const char* short_form = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                                   : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            char u[8];
            if (short_form) out += short_form;
            else if (c < 0x20) out.append(u, static_cast<std::size_t>(std::snprintf(u, sizeof u, "\\u%04x", c)));
            else out += ch;
        }
        return out;
    };
    for (std::size_t size : {1u, 15u, 16u, 17u, 33u, 64u}) {
        for (std::size_t at = 0; at < size; ++at) {
            for (const char c : {'"', '\\', '\n', '\x01', '\x1f', '\0', '\x7f', '\xc3', '/'}) {
                std::string s(size, 'a');
                s[at] = c;
                s[size - 1 - at] = '"';
                const std::string want = reference(s);
                EXPECT_EQ(detail::escaped_size(s), want.size());
                EXPECT_EQ(detail::escaped_size_portable(s), want.size());
                // One byte of room more, marked: the escapers must not touch it.
                std::string got(want.size() + 1, '#'), portable(want.size() + 1, '#');
                EXPECT_EQ(detail::write_escaped(s, got.data()), got.data() + want.size());
                EXPECT_EQ(detail::write_escaped_portable(s, portable.data()), portable.data() + want.size());
                EXPECT_EQ(got, want + "#");
                EXPECT_EQ(portable, want + "#");
                // The escaper with slack may write past the end it returns, within its room.
                std::string slack(detail::escaped_room(size), '#');
                EXPECT_EQ(detail::write_escaped_with_slack(s, slack.data()), slack.data() + want.size());
                EXPECT_EQ(slack.substr(0, want.size()), want);
                std::string appended = "kept";
                json::append_escaped(s, appended);
                EXPECT_EQ(appended, "kept" + want);
            }
        }
    }
}

// The indenter's short cut for a plain string, in both forms: when it takes a string, it
// writes the string with its quotes escaped and moves past it; the portable form takes
// every string without an escape that closes soon enough, and neither takes another.
// The short copy copies exactly the bytes asked for.
TEST(JsonScan, BothPlainStringFormsEscapeTheQuotesOnly) {
    using Form = char* (*)(const unsigned char*, std::size_t&, std::size_t, char*);
    for (std::size_t length = 0; length < detail::PLAIN_STRING_MOST + 40; ++length) {
        for (const char* inside : {"", "\\n"}) {
            const std::string content = std::string(length, 'a') + inside;
            const std::string text = "\"" + content + "\",[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
            const bool plain = *inside == 0 && length + 1 <= detail::PLAIN_STRING_MOST;
            for (const Form form : {Form{detail::escape_plain_string_portable}, Form{detail::escape_plain_string}}) {
                std::string out(detail::PLAIN_STRING_MOST + 20, '#');
                std::size_t k = 0;
                char* end = form(bytes(text), k, text.size(), out.data());
                if (form == Form{detail::escape_plain_string_portable}) {
                    ASSERT_EQ(end != nullptr, plain) << length << inside;
                }
                if (end == nullptr) {
                    EXPECT_EQ(k, 0u);
                    continue;
                }
                EXPECT_TRUE(plain) << length << inside;
                EXPECT_EQ(std::string(out.data(), end), "\\\"" + content + "\\\"");
                EXPECT_EQ(k, content.size() + 2);
            }
        }
    }
    const std::string digits = "12345678901234567890";
    for (std::size_t n = 0; n <= digits.size(); ++n) {
        for (std::size_t readable : {n, digits.size()}) {
            std::string out(digits.size() + 16, '#');
            detail::copy_short(out.data(), bytes(digits), n, readable);
            EXPECT_EQ(out.substr(0, n), digits.substr(0, n));
            std::string portable(digits.size() + 16, '#');
            detail::copy_short_portable(portable.data(), bytes(digits), n, readable);
            EXPECT_EQ(portable.substr(0, n), digits.substr(0, n));
            EXPECT_EQ(portable.substr(n), std::string(portable.size() - n, '#'));
        }
    }
}

TEST(JsonFastPath, EveryPositionOfABlock) {
    for (std::size_t k = 0; k < 64 + 16; ++k) {
        const std::string before(k, 'a'), after(64 + 16 - k, 'b');
        // Escapes the writer writes as they stand.
        for (const char* escape : {"\\\"", "\\\\", "\\n", "\\u001f", "\\u0000"}) {
            const std::string text = R"(["x",")" + before + escape + after + R"("])";
            expect_read(text, text);
        }
        // Escapes the writer writes otherwise.
        expect_read("[\"" + before + "\\/" + after + "\"]", "[\"" + before + "/" + after + "\"]");
        expect_read("[\"" + before + "\\u00e9\\u001F" + after + "\"]", "[\"" + before + "\u00e9\\u001f" + after + "\"]");
        // Faults: the column is the byte after the one found at fault.
        const std::size_t at = 2 + k;  // index of the byte at position k of the string
        expect_read("[\"" + before + "\x01" + after + "\"]", "",
                    "control character (\\u0000-\\u001F) found while parsing a string" + column(at + 1));
        expect_read("[\"" + before + "\\x" + after + "\"]", "", "invalid escape" + column(at + 2));
        expect_read("[\"" + before, "", "EOF while parsing a string" + column(at));
        // UTF-8: whole sequences pass, broken ones fail at their lead byte.
        const std::string whole = "[\"" + before + "\u65e5\U0001F3AC" + after + "\"]";
        expect_read(whole, whole);
        for (const char* broken : {"\xe6\x97", "\xe6\x97x", "\xf0\x9f\x8e", "\xc3", "\x80", "\xed\xa0\x80", "\xc0\xaf"}) {
            expect_read("[\"" + before + broken + "\"]", "", "invalid unicode code point" + column(at + 1));
        }
        // A name at every position, in and out of order.
        const std::string sorted = "{\"" + before + "a\":1,\"" + before + "b\":2}";
        expect_read(sorted, sorted);
        expect_read("{\"" + before + "b\":1,\"" + before + "a\":2}", "{\"" + before + "a\":2,\"" + before + "b\":1}");
        expect_read("{\"" + before + "a\":1,\"" + before + "a\":2}", "{\"" + before + "a\":2}");
    }
}

TEST(JsonFastPath, LongRunsOfEscapes) {
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    for (const char* escape : {"\\n", "\\\"", "\\\\", "\\u0001", "\\t\\r\\b\\f"}) {
        const std::string text = "[\"" + times(escape, 300) + "\"]";
        expect_read(text, text);
    }
    expect_read("[\"" + times("\\/", 300) + "\"]", "[\"" + std::string(300, '/') + "\"]");
    expect_read("[\"" + times("\\ud83c\\udfac", 100) + "\"]", "[\"" + times("\U0001F3AC", 100) + "\"]");
    // A backslash run that ends the string, and one that escapes the quote.
    expect_read("[\"" + times("\\\\", 64) + "\",1]", "[\"" + times("\\\\", 64) + "\",1]");
    expect_read("[\"" + times("\\\\", 64) + "\\\"]", "", "EOF while parsing a string" + column(2 + 128 + 3));
}

// Numbers ending right at a 16- and 64-byte boundary, each in the reader's form.
TEST(JsonFastPath, NumbersAtBlockEnds) {
    struct Case {
        const char* text;
        const char* compact;  // null: a fault ending in `error`
        const char* error;
    } cases[] = {
        {"1.5", "1.5", nullptr},
        {"12.0", "12.0", nullptr},
        {"0.1", "0.1", nullptr},
        {"0.30000000000000004", "0.30000000000000004", nullptr},
        {"-0.8765440000000001", "-0.8765440000000001", nullptr},
        {"1e16", "1e16", nullptr},
        {"1E16", "1e16", nullptr},
        {"1e+16", "1e16", nullptr},
        {"1.5e-7", "1.5e-7", nullptr},
        {"1e2", "100.0", nullptr},
        {"1.50", "1.5", nullptr},
        {"-0", "-0.0", nullptr},
        {"-0.0", "-0.0", nullptr},
        {"0.00001", "0.00001", nullptr},
        {"0.000001", "1e-6", nullptr},
        {"1234567890123456.0", "1234567890123456.0", nullptr},
        {"12345678901234567.0", "1.2345678901234568e16", nullptr},
        {"123456789012345678.0", "1.2345678901234568e17", nullptr},
        {"18446744073709551615", "18446744073709551615", nullptr},
        {"18446744073709551616", "1.8446744073709552e19", nullptr},
        {"-9223372036854775808", "-9223372036854775808", nullptr},
        {"-9223372036854775809", "-9.223372036854776e18", nullptr},
        {"1e400", nullptr, "number out of range"},
        {"1e-400", "0.0", nullptr},
        {"01", nullptr, "invalid number"},
        {"1.", nullptr, "invalid number"},
    };
    for (const Case& c : cases) {
        for (std::size_t block : {16u, 64u}) {
            // "[" + padding + "," + number ends at the block's end, then "]".
            const std::size_t fill = block - 3 - std::string_view(c.text).size() % block;
            const std::string head = "[\"" + std::string(fill - 1, 'p') + "\",";
            const std::string text = head + c.text + "]";
            ASSERT_EQ((head.size() + std::string_view(c.text).size()) % block, 0u) << text;
            if (c.compact != nullptr) {
                expect_read(text, head + c.compact + "]");
            } else {
                auto got = detail::parse_exact(text, json::MAX_DEPTH);
                ASSERT_FALSE(got) << text;
                EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
                expect_read(text, "", got.error());
            }
        }
    }
}

// The cheap test of a number's form agrees with writing the number read from it.
TEST(JsonFastPath, NumberFormsAgreeWithTheWriter) {
    std::vector<std::string> texts;
    for (const char* integer : {"0", "1", "7", "10", "120", "123456789012345", "1234567890123456", "12345678901234567"})
        for (const char* fraction : {"", ".0", ".5", ".05", ".50", ".00001", ".000001", ".123456789012345", ".1234567890123456"})
            for (const char* exponent : {"", "e0", "e16", "e-7", "E+2"})
                for (const char* sign : {"", "-"}) texts.push_back(std::string(sign) + integer + fraction + exponent);
    // Decimals of 16 to 19 significant digits, eight and more of them in a row: the
    // writer's own, their neighbours, and forms it would not write.
    for (const char* t : {"0.4204129999999999", "-0.15713999999999995", "0.05830700000000011", "0.30000000000000004",
                          "0.30000000000000003", "0.3000000000000000444", "0.1000000000000000", "12345678.12345678",
                          "12345678.123456789", "-87654321.87654321", "0.0000123456789012345", "0.00001234567890123456",
                          "0.00000123456789012345", "1234567890123456.7", "9007199254740993.5", "0.9999999999999999",
                          "0.99999999999999999", "99999999.99999999", "1.0000000000000002", "1.00000000000000022"})
        texts.emplace_back(t);
    // Doubles of every magnitude the writer lays out without exponent, as written and
    // with their last digit moved, cut or lengthened.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state;
    };
    for (int k = 0; k < 20000; ++k) {
        const double magnitude = std::pow(10.0, static_cast<double>(next() % 21) - 5.0);
        const double d = static_cast<double>(next() >> 11) / static_cast<double>(1ULL << 53) * magnitude;
        std::string t;
        json::write_double(k % 2 ? -d : d, t);
        texts.push_back(t);
        if (t.find('e') != std::string::npos || t.size() < 3) continue;
        std::string up = t, down = t;
        up.back() = up.back() == '9' ? '8' : static_cast<char>(up.back() + 1);
        down.back() = down.back() == '0' ? '1' : static_cast<char>(down.back() - 1);
        texts.insert(texts.end(), {up, down, t + "1", t + "9", t.substr(0, t.size() - 1)});
    }
    for (const std::string& t : texts) {
        auto v = detail::parse_exact(t, 1);
        if (!v || !v->is_number()) continue;
        const std::string in_array = "[" + t + "]";
        EXPECT_EQ(detail::canonical_container_end(bytes(in_array), in_array.size(), 0, 1) == in_array.size(),
                  json::to_compact(*v) == t)
            << t;
    }
}

// The short cut for short decimals writes what the general formatting writes: decimals
// of up to seventeen digits at every magnitude around its range, doubles next to them,
// and arbitrary bit patterns.
TEST(JsonDoubleText, ShortCutAgreesWithTheGeneralFormatting) {
    std::vector<double> values = {1e-4, 1e15, 0.1 + 0.2, 5e-324, 1.7976931348623157e308, 9007199254740993.0,
                                  999999999999999.0, 999999999999999.9, 0.00009999999999999999, 1125899906842624.0,
                                  123456789012345.6, 0.000123456789012345, 2.5, 1e14, 99999999999999.99};
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state;
    };
    for (int k = 0; k < 200000; ++k) {
        const int digits = 1 + static_cast<int>(next() % 17);
        std::uint64_t m = next() % 100000000000000000ULL;
        for (int cut = 17; cut > digits; --cut) m /= 10;
        const int exponent = static_cast<int>(next() % 26) - 10 - digits;
        char text[48];
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(m), exponent);
        const double d = std::strtod(text, nullptr);
        values.insert(values.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)});
        values.push_back(std::bit_cast<double>(next()));
    }
    for (double d : values) {
        for (double v : {d, -d}) {
            char fast[40], general[40];
            const std::string got(fast, detail::format_double(v, fast));
            const std::string want(general, detail::format_double_general(v, general));
            ASSERT_EQ(got, want) << std::bit_cast<std::uint64_t>(v);
        }
    }
}

// Deep nesting kept as text: the limit and its fault are the reader's.
TEST(JsonFastPath, DepthLimitOfTextKeptWhole) {
    for (int depth : {126, 127, 128}) {
        const std::string text = std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
        if (depth <= json::MAX_DEPTH) expect_read(text, text);
        else expect_read(text, "", "recursion limit exceeded" + column(128));
    }
}

// Texts a split check must get right: commas after closing brackets inside strings,
// names out of order across the halves, a container that ends before the text does.
const std::vector<std::string> SPLIT_TEXTS = {
        R"({"a":[[1,2,"x"],[3,4,"y},{"]],"b":{"c":[{"d":1.5,"e":"q],r"},{"d":-2,"e":"\"],"}],"f":true},"g":[null,false,[],{}]})",
        R"([{"a":1,"b":[2]},{"a":1,"b":[2]},{"a":1,"b":[2]},{"a":1,"b":[2]},{"a":1,"b":[2]}])",
        R"({"a":[[1],[2],[3],[4]],"b":[[5],[6],[7]],"c":{"d":[[8],[9]],"e":0}})",
        R"({"b":[[1],[2],[3],[4]],"a":[[5],[6],[7]]})",  // names out of order across the halves
        R"([[[[1,2],[3,4]],[[5,6],[7,8]]],[[[9]]]])",
        R"([[1],[2],[3]],[[4],[5],[6]])",  // the container ends before the text does
};

// Whatever the check accepts, the exact reader reads without a fault and writes back
// unchanged, under every depth limit, for the texts above and for the same texts broken
// at every byte; and the texts above are accepted whole, or end where they should.
TEST(JsonFastPath, CheckAgreesWithTheExactReader) {
    const std::vector<std::string>& texts = SPLIT_TEXTS;
    std::size_t accepted = 0;
    auto expect_agrees = [&](const std::string& text) {
        for (int max_depth : {1, 2, 3, 4, json::MAX_DEPTH}) {
            const std::size_t end = detail::canonical_container_end(bytes(text), text.size(), 0, max_depth);
            if (end == 0) continue;
            ++accepted;
            const std::string part = text.substr(0, end);
            const auto exact = detail::parse_exact(part, json::MAX_DEPTH);
            ASSERT_TRUE(exact) << part;
            ASSERT_EQ(json::to_compact(*exact), part);
            // Nested within the limit: one level more is a fault for the reader.
            const std::string deeper = std::string(static_cast<std::size_t>(json::MAX_DEPTH - max_depth), '[') + part +
                                       std::string(static_cast<std::size_t>(json::MAX_DEPTH - max_depth), ']');
            ASSERT_TRUE(detail::parse_exact(deeper, json::MAX_DEPTH)) << part << " (depth " << max_depth << ")";
        }
    };
    for (const std::string& text : texts) {
        expect_agrees(text);
        for (std::size_t k = 0; k < text.size(); ++k) {
            for (char c : {' ', '"', ']', '}', ',', '[', '0', '\\'}) {
                std::string broken = text;
                broken[k] = c;
                expect_agrees(broken);
            }
        }
    }
    const auto end_of = [](const std::string& text) {
        return detail::canonical_container_end(bytes(text), text.size(), 0, json::MAX_DEPTH);
    };
    EXPECT_EQ(end_of(texts[0]), texts[0].size());
    EXPECT_EQ(end_of(texts[2]), texts[2].size());
    EXPECT_EQ(end_of(texts[3]), 0u);
    EXPECT_EQ(end_of(texts[5]), 13u);
    EXPECT_GT(accepted, 1000u);
}

// Long texts, so that the scanners cross many blocks: taken whole, as the exact reader
// writes them.
TEST(JsonFastPath, LongTextsAreCheckedWhole) {
    std::string many = "[";
    for (int k = 0; k < 2000; ++k) many += R"({"a":[1.5,"é\"x\u0001",-7,0.30000000000000004],"b":"日本語"},)";
    many += "0.085]";
    std::string run = "[\"";
    for (int k = 0; k < 3000; ++k) run += "日é";
    run += "\"]";
    for (const std::string& text : {many, run}) {
        ASSERT_EQ(detail::canonical_container_end(bytes(text), text.size(), 0, json::MAX_DEPTH), text.size());
        EXPECT_EQ(json::to_compact(*detail::parse_exact(text, json::MAX_DEPTH)), text);
    }
}

// The UTF-8 check accepts exactly what the text module's decoder accepts: every
// lead byte with every second byte, the edges of each range, and sequences cut short,
// alone and after runs of ASCII and of multi-byte characters of every length.
TEST(JsonFastPath, Utf8CheckAgreesWithTheDecoder) {
    std::vector<std::string> pieces;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int second : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
            const char a = static_cast<char>(lead), b = static_cast<char>(second);
            for (const std::string& piece : {std::string{a}, std::string{a, b}, std::string{a, b, '\x80'},
                                             std::string{a, b, '\x80', '\x80'}, std::string{a, b, '\xBF', '\xBF', 'x'}})
                pieces.push_back(piece);
        }
    }
    std::vector<std::string> befores = {std::string(), std::string(61, 'a'), std::string(100, 'a') + "\u00e9\u65e5\U0001F3AC"};
    // A block is read from the first byte of 0x80 and above: the piece at its last
    // bytes and just after it.
    for (std::size_t m = 58; m <= 64; ++m) befores.push_back("\u00e9" + std::string(m, 'a'));
    for (const std::string& before : befores) {
        for (const std::string& piece : pieces) {
            for (const std::string& text : {before + piece, before + piece + std::string(70, 'b')}) {
                const bool want = !kavra::text::find_utf8_error(text).has_value();
                EXPECT_EQ(detail::valid_utf8(bytes(text), text.size()), want) << testing::PrintToString(text);
                EXPECT_EQ(detail::valid_utf8_portable(bytes(text), text.size()), want) << testing::PrintToString(text);
            }
        }
    }
}

// The block-wise UTF-8 check, with either form of the block layout, agrees with the
// decoder on texts of random bytes from the leads, continuation bytes and bounds that
// decide well-formedness, and on random well-formed text with one byte changed.
TEST(JsonFastPath, BlockWiseUtf8CheckAgreesWithTheDecoder) {
    std::uint64_t state = 0x853C49E6748FEA9BULL;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 40);
    };
    const unsigned char interesting[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                         0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    const std::string characters[] = {"a", "\u00e9", "\u0800", "\u65e5", "\ud7ff", "\ue000", "\U00010000", "\U0001F3AC", "\U0010FFFF"};
    const auto blocks = [](const std::string& t) {
        return detail::valid_utf8_blocks<detail::utf8_bits_portable, detail::skip_ascii_portable>(bytes(t), t.size());
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t size = next() % 200;
        if (round % 2) {
            while (text.size() < size) text += characters[next() % std::size(characters)];
            if (!text.empty()) text[next() % text.size()] = static_cast<char>(interesting[next() % sizeof interesting]);
        } else {
            while (text.size() < size) text += static_cast<char>(interesting[next() % sizeof interesting]);
        }
        const bool want = !kavra::text::find_utf8_error(text).has_value();
        EXPECT_EQ(detail::valid_utf8(bytes(text), text.size()), want) << testing::PrintToString(text);
        EXPECT_EQ(blocks(text), want) << testing::PrintToString(text);
    }
}

// A long string of characters of every length is validated in windows that grow as the
// check goes: a broken byte anywhere in it makes the check give 0 and the reader fail;
// the string whole is canonical.
TEST(JsonFastPath, BrokenUtf8AnywhereInALongString) {
    std::string inner;
    while (inner.size() < 2600) inner += "\u00e9\u65e5\U0001F3ACa";
    const std::string text = "[\"" + inner + "\",1]";
    const auto check = [](const std::string& t) {
        return detail::canonical_container_end(bytes(t), t.size(), 0, json::MAX_DEPTH);
    };
    ASSERT_EQ(check(text), text.size());
    for (std::size_t k = 2; k < 2 + inner.size(); ++k) {
        for (const char bad : {'\xFF', '\x80', '\xC3'}) {
            std::string broken = text;
            broken[k] = bad;
            if (!kavra::text::find_utf8_error(broken).has_value()) continue;  // a lead for a lead
            EXPECT_EQ(check(broken), 0u) << "byte " << k;
            EXPECT_FALSE(detail::parse_exact(broken, 0)) << "byte " << k;
        }
    }
}

// Canonical texts of several depths, with commas, brackets and escaped quotes inside
// strings and empty containers.
std::vector<std::string> indent_texts() {
    std::vector<std::string> texts = {SPLIT_TEXTS[0], SPLIT_TEXTS[1], SPLIT_TEXTS[2], SPLIT_TEXTS[4]};
    std::string many = "[";
    for (int k = 0; k < 300; ++k)
        many += R"({"a":[1.5,"x,\"]}",[[],{}],{"b":[[-7]]}],"c":"é"},)";
    many += "0.085]";
    texts.push_back(many);
    return texts;
}

// Where two texts first differ ("same" when they do not), shown instead of a diff of
// texts too long for one.
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "same";
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    const auto k = static_cast<std::size_t>(g - got.begin());
    return "at byte " + std::to_string(k) + ": got \"" + got.substr(k, 40) + "\", want \"" + want.substr(k, 40) + "\"";
}

// Canonical text kept whole is indented (and escaped) to the bytes the writer gives for
// the tree it stands for, at the top and at a deeper level.
TEST(JsonFastPath, IndentingKeptTextGivesTheBytesOfTheTree) {
    for (const std::string& text : indent_texts()) {
        const json::Value kept{json::Fragment(std::string(text))};
        const auto tree = detail::parse_exact(text, json::MAX_DEPTH);
        ASSERT_TRUE(tree) << text;
        EXPECT_EQ(first_difference(json::to_pretty(kept), json::to_pretty(*tree)), "same");
        std::string escaped, want;
        json::append_pretty_escaped(kept, escaped);
        json::append_escaped(json::to_pretty(*tree), want);
        EXPECT_EQ(first_difference(escaped, want), "same");
        const json::Value deeper{json::Object{{"k", json::Array{kept}}}};
        const json::Value deeper_tree{json::Object{{"k", json::Array{*tree}}}};
        EXPECT_EQ(first_difference(json::to_pretty(deeper), json::to_pretty(deeper_tree)), "same");
    }
}

// A large fragment that the reader shares with its text is a view into that text, not
// a copy.
TEST(JsonFastPath, SharedFragmentsAreViewsIntoTheirText) {
    std::string big = "[";
    while (big.size() < (std::size_t{3} << 20)) big += R"({"a":[1,[2]],"t":"x,]"},)";
    big += "0]";
    const auto reply = std::make_shared<const std::string>(R"({"data":{"big":)" + big + R"(,"n":1},"id":1,"ok":true})");
    std::vector<json::Member> members;
    bool is_object = false;
    ASSERT_TRUE(json::parse_keeping_top_members(*reply, reply, members, is_object, 2));
    ASSERT_EQ(members[0].name, "data");
    const json::KeptText* kept = members[0].value.as_object().find("big")->if_kept();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->text(), big);
    EXPECT_EQ(kept->text().data(), reply->data() + reply->find('['));
}
