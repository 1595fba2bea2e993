/*
 * Checks the kavra::json reader, writers, equality and large text buffer, for the most part by
 * comparing exact output bytes. Some tests run cases from JSON Lines vector files, and those lines
 * are themselves decoded with the reader under test; the others build their values or texts in
 * place. The compact form is the common yardstick: a text read into a full tree and the same text
 * read shallowly, with its deeper containers kept as text, must write the same bytes and compare
 * equal. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <cmath>
#include <fstream>
#include <sstream>

#include "json/read.hpp"
#include "json/write.hpp"
#include "json/large_text.hpp"

namespace json = kavra::json;

namespace {

// Splits a JSON Lines file on "\n" only (some vectors hold raw U+2028 or U+0085).
std::vector<std::string> read_lines(const std::string& path) {
    // Binary mode keeps the bytes as they are on platforms that would otherwise translate line
    // endings.
    std::ifstream in(path, std::ios::binary);
    // A fatal ASSERT needs a function returning void, so this only records the failure. With a
    // file that did not open, the result is an empty list.
    EXPECT_TRUE(in) << "cannot open " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t nl = all.find('\n', start);
        // A last line without a newline still counts. For "a\n\nb" the loop takes "a", skips the
        // empty line at index 2, then sets nl to the size, 4, and takes "b"; start becomes 5 and
        // the loop ends.
        if (nl == std::string::npos) nl = all.size();
        if (nl > start) lines.push_back(all.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string vectors(const char* name) { return std::string(KAVRA_VECTORS_DIR) + "/" + name; }

}  // namespace

TEST(JsonVectors, Reader) {
    auto lines = read_lines(vectors("json-reader.jsonl"));
    // Without this floor, a missing or truncated vector file would give few or no cases and the
    // loop would pass having checked little.
    ASSERT_GT(lines.size(), 600u);
    for (const std::string& line : lines) {
        auto vec = json::parse(line);
        ASSERT_TRUE(vec) << line;
        // Each vector must have an "input" string, since the pointer from find() is used
        // unchecked. The reference points into vec, which lives until the end of the iteration.
        const std::string& input = vec->find("input")->as_string();
        auto got = json::parse(input);
        // The member present decides the expected outcome. "ok" is a string holding the compact
        // text, not a JSON value, so formatting is checked byte for byte; without it the parse
        // must fail with exactly the message in "error".
        if (const json::Value* ok = vec->find("ok")) {
            ASSERT_TRUE(got) << "input: " << input << "\nerror: " << got.error();
            EXPECT_EQ(json::to_compact(*got), ok->as_string()) << "input: " << input;
        } else {
            ASSERT_FALSE(got) << "input: " << input << " parsed as " << json::to_compact(*got);
            EXPECT_EQ(got.error(), vec->find("error")->as_string()) << "input: " << input;
        }
    }
}

TEST(JsonVectors, Pretty) {
    auto lines = read_lines(vectors("json-pretty.jsonl"));
    ASSERT_GT(lines.size(), 20u);
    for (const std::string& line : lines) {
        auto vec = json::parse(line);
        ASSERT_TRUE(vec) << line;
        auto got = json::parse(vec->find("input")->as_string());
        ASSERT_TRUE(got) << line;
        // Here "ok" holds the indented text, and every vector must parse; there is no error
        // branch.
        EXPECT_EQ(json::to_pretty(*got), vec->find("ok")->as_string()) << line;
    }
}

TEST(JsonNumbers, ThreeFormsRoundTrip) {
    // Exactly one flag is true in each row. Integers from 0 to 18446744073709551615 are u64, and
    // negative ones down to -9223372036854775808 are i64. A fraction, an integer one past the u64
    // maximum, or "-0", whose sign no integer can hold, gives a double.
    struct Case {
        const char* text;
        bool u64, i64, dbl;
    } cases[] = {
        {"0", true, false, false},
        {"18446744073709551615", true, false, false},
        {"-1", false, true, false},
        {"-9223372036854775808", false, true, false},
        {"2.0", false, false, true},
        {"-0", false, false, true},
        {"18446744073709551616", false, false, true},
        {"3.8163484173693165", false, false, true},
    };
    for (const Case& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->is_u64(), c.u64) << c.text;
        EXPECT_EQ(v->is_i64(), c.i64) << c.text;
        EXPECT_EQ(v->is_double(), c.dbl) << c.text;
        // Written and read again, the value and its text stay the same.
        std::string text = json::to_compact(*v);
        auto again = json::parse(text);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *v) << c.text;
        // Compared with the first written text, not with c.text, because writing may change the
        // spelling: "-0" is read as a double, and a negative zero is written "-0.0".
        EXPECT_EQ(json::to_compact(*again), text);
    }
    // Exact comparison is intended: a reader that rounded to a neighbouring double would fail
    // here.
    EXPECT_EQ(json::parse("3.8163484173693165")->as_double(), 3.8163484173693165);
}

TEST(JsonNumbers, BuiltValuesKeepTheirForm) {
    // The ".0" keeps a whole double distinct from the integer 12, so that it reads back as a
    // double.
    EXPECT_EQ(json::to_compact(json::Value(12.0)), "12.0");
    EXPECT_EQ(json::to_compact(json::Value(-5)), "-5");
    // A non-negative signed int takes the unsigned form, the same one the reader gives to "5", so
    // built and parsed values can match.
    EXPECT_TRUE(json::Value(5).is_u64());
    // JSON has no spelling for NaN, so it is written as null and does not survive a round trip.
    EXPECT_EQ(json::to_compact(json::Value(std::nan(""))), "null");
    EXPECT_EQ(json::to_compact(json::Value(1e16)), "1e16");
    EXPECT_EQ(json::to_compact(json::Value(0.1 + 0.2)), "0.30000000000000004");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    std::string all_controls;
    // Filled one character at a time because the first is NUL, which would end a C string literal
    // passed to the constructor.
    for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
    EXPECT_EQ(json::to_compact(json::Value(all_controls)),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
              "\\u001d\\u001e\\u001f\"");
    // Only the quotes and the backslash gain an escape. The slash, DEL, é and U+2028 pass through
    // as their own bytes.
    EXPECT_EQ(json::to_compact(json::Value("a/b \"q\" \\ \x7f é \u2028")), "\"a/b \\\"q\\\" \\\\ \x7f é \u2028\"");
}

TEST(JsonObject, SortedMembersAndReplacement) {
    json::Object o;
    o.insert("b", 1);
    o.insert("a", 2);
    o.insert("B", 3);
    o.insert("a", "again");
    // Members are ordered by byte value, whatever the insertion order, so "B" (0x42) comes before
    // "a" (0x61). The second insert of "a" replaces the value, even with one of another type, and
    // adds no member.
    EXPECT_EQ(json::to_compact(o), R"({"B":3,"a":"again","b":1})");
    // Empty containers stay closed on one line even in the indented form.
    EXPECT_EQ(json::to_pretty(json::Object{{"x", json::Array{1, json::Object{}}}}),
              "{\n  \"x\": [\n    1,\n    {}\n  ]\n}");
}

TEST(JsonReader, KeepingTopMembersSeesRepeats) {
    std::vector<json::Member> members;
    bool is_object = false;
    // Only the top level keeps repeated names, in text order, so both "id" members arrive. Inside
    // "x" the usual rule holds and the last "a" wins.
    auto v = json::parse_keeping_top_members(R"({"id":1,"ok":true,"id":2,"x":{"a":1,"a":2}})", members, is_object);
    ASSERT_TRUE(v);
    ASSERT_TRUE(is_object);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "id");
    EXPECT_EQ(members[2].name, "id");
    EXPECT_EQ(json::to_compact(members[3].value), R"({"a":2})");

    // Emptied by hand, so the following calls do not start with the members of the first one.
    members.clear();
    // For a top value that is not an object, is_object goes from true to false and the whole value
    // is in the result.
    v = json::parse_keeping_top_members("[1,2]", members, is_object);
    ASSERT_TRUE(v);
    EXPECT_FALSE(is_object);
    EXPECT_EQ(json::to_compact(*v), "[1,2]");
    // Anything but white space after the top value is a fault, even when the object before it is
    // complete.
    EXPECT_FALSE(json::parse_keeping_top_members("{\"a\":1} x", members, is_object));
}

TEST(JsonReader, DeepInputFailsCleanly) {
    // A million open brackets on one line make the column equal to the depth: the reader stops at
    // the 128th bracket, long before such input could exhaust the stack.
    std::string deep(1'000'000, '[');
    auto v = json::parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 128");
}

// Containers kept as text must write, indented or not, exactly like the tree, and
// faults must read the same, whatever the number of levels built.
TEST(JsonReader, ShallowReadsWriteLikeTheTree) {
    auto lines = read_lines(vectors("json-reader.jsonl"));
    for (const char* file : {"json-pretty.jsonl"})
        for (std::string& l : read_lines(vectors(file))) lines.push_back(std::move(l));
    // Unsorted names and a repeated "d" inside nested containers mean that kept text cannot simply
    // be copied. The compact form must be
    // {"a":[{"c":{},"d":2}],"z":{"a":"q\"\\","b":[1,{"x":[],"y":1}]}}.
    lines.push_back(R"({"input":"{\"z\":{\"b\":[1,{\"y\":1,\"x\":[]}],\"a\":\"q\\\"\\\\\"},\"a\":[{\"d\":1,\"d\":2,\"c\":{}}]}"})");
    std::vector<std::string> inputs;
    // Only the inputs are taken, whatever result the vector expects, so malformed texts are also
    // compared between the two ways of reading.
    for (const std::string& line : lines) inputs.push_back(json::parse(line)->find("input")->as_string());
    // Strings and numbers of every length up to a few blocks, with and without an escape,
    // ending at every distance from the end of the text: the indenter reads 16 bytes at a
    // time where it can.
    // Longer than the writers' buffers, and nested deeper than their indentation runs.
    inputs.push_back("[\"" + std::string(9000, 'L') + "\\n\",1.5]");
    // Forty levels, or 41 with the array added below, stay under the depth where the reader gives
    // up, so this input reaches the writers.
    inputs.push_back(std::string(40, '[') + "\"" + std::string(6000, 'd') + "\"" + std::string(40, ']'));
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'p');
        std::string escaped = plain;
        // The two characters of the escape go in the middle, so plain runs of varying length stand
        // on both sides: length 5 gives pp\nppp.
        escaped.insert(length / 2, "\\n");
        // At most 20 digits: length 19 gives 12222222222222222222, which is still below the u64
        // maximum and so stays an integer.
        const std::string digits = "1" + std::string(length % 20, '2');
        for (std::size_t tail = 0; tail <= 20; tail += 4) {
            // This ending is tail + 4 bytes long, so the pieces before it finish 4 to 24 bytes
            // from the end, on either side of a 16-byte block.
            const std::string after = ",\"" + std::string(tail, 't') + "\"]";
            inputs.push_back("[\"" + plain + "\",{\"" + plain + "\":" + digits + "}" + after);
            inputs.push_back("[\"" + escaped + "\"," + digits + ".5" + after);
            inputs.push_back("[" + digits + "," + "\"" + plain + "\"]");
        }
    }
    for (const std::string& text : inputs) {
        // Each text alone, and inside an array so that its scalars are transcoded too.
        for (const std::string& input : {text, "[" + text + "]"}) {
            auto tree = json::parse(input);
            // The number of container levels built as a tree; deeper containers stay text. With 2,
            // as the check after the loops shows, the root and "data" are built and "n" is a
            // fragment.
            for (int levels : {0, 1, 2}) {
                auto shallow = json::parse(input, levels);
                // Both readings must agree on success before either is dereferenced; a failed one
                // has only its error to compare.
                ASSERT_EQ(tree.has_value(), shallow.has_value()) << input;
                if (!tree) {
                    EXPECT_EQ(shallow.error(), tree.error()) << input;
                    continue;
                }
                EXPECT_EQ(json::to_compact(*shallow), json::to_compact(*tree)) << input;
                EXPECT_EQ(json::to_pretty(*shallow), json::to_pretty(*tree)) << input;
                EXPECT_EQ(*shallow, *tree) << input;
                // Indented and escaped in one pass, as resource texts are.
                std::string escaped = "kept", want = "kept";
                json::append_pretty_escaped(*shallow, escaped);
                // The expected text comes from two separate passes over the full tree, indenting
                // and then escaping. The "kept" prefix shows that the one-pass writer appends and
                // does not overwrite.
                json::append_escaped(json::to_pretty(*tree), want);
                EXPECT_EQ(escaped, want) << input;
                json::LargeText large;  // written in place
                large.append("kept");
                json::append_pretty_escaped(*shallow, large);
                EXPECT_EQ(large.view(), want) << input;
            }
        }
    }
    auto two = json::parse(R"({"data":{"status":"ready","n":{"b":1,"a":2}}})", 2);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->find("data")->is_object());
    EXPECT_TRUE(two->find("data")->find("status")->is_string());
    ASSERT_TRUE(two->find("data")->find("n")->is_fragment());
    // A fragment holds the compact form, not the source spelling: its names come out sorted.
    EXPECT_EQ(two->find("data")->find("n")->if_fragment()->text(), R"({"a":2,"b":1})");
}

// A large canonical container of a text held shared is a view into that text; a small
// one, or one that had to be rewritten, is a copy. The values are the same either way.
TEST(JsonReader, LargeCanonicalFragmentsShareTheText) {
    std::string items;
    // The size is tested before each addition, so the loop ends with items at or above the sharing
    // threshold, and the brackets add two more bytes.
    for (int i = 0; items.size() < json::SHARED_FRAGMENT_BYTES; ++i) items += (i ? "," : "") + std::to_string(i);
    // Three cases: large and already compact, equally large but with a space that must be removed,
    // and small.
    for (const std::string& inner : {"[" + items + "]", "[ " + items + "]", std::string("[1,2]")}) {
        const auto text = std::make_shared<const std::string>(R"({"data":{"list":)" + inner + R"(},"ok":true})");
        std::vector<json::Member> members;
        bool is_object = false;
        // The text is passed both as the input and as its shared owner, which is what lets a
        // fragment refer to it. Two levels build the root and "data", leaving "list" as text.
        ASSERT_TRUE(json::parse_keeping_top_members(*text, text, members, is_object, 2));
        const json::Fragment* list = members.at(0).value.find("list")->if_fragment();
        ASSERT_NE(list, nullptr);
        // A view has its data pointer inside the bytes of the source string; a copy points
        // elsewhere.
        const bool shared = list->text().data() >= text->data() && list->text().data() < text->data() + text->size();
        // inner[1] is a space only in the case that needs rewriting, so sharing is expected for
        // the first case alone.
        EXPECT_EQ(shared, inner.size() >= json::SHARED_FRAGMENT_BYTES && inner[1] != ' ') << inner.size();
        EXPECT_EQ(std::string(list->text()), inner[1] == ' ' ? "[" + items + "]" : inner);
    }
}

// A large text grows from heap memory into a mapping of its own and keeps its bytes.
TEST(JsonLargeText, KeepsItsBytesAcrossGrowthAndMoves) {
    json::LargeText text;
    std::string want;
    for (int i = 0; want.size() < 3 * 1024 * 1024; ++i) {
        // Lengths vary from piece to piece, so growth happens at uneven offsets, and the leading
        // number makes a lost or displaced piece show up in the comparison.
        const std::string piece = std::to_string(i) + std::string(static_cast<std::size_t>(i % 977), 'x');
        ASSERT_TRUE(text.try_append(piece));
        want += piece;
    }
    EXPECT_EQ(text.view(), want);
    json::LargeText moved = std::move(text);
    EXPECT_EQ(moved.view(), want);
    // The source of a move must be left empty, not merely unspecified.
    EXPECT_EQ(text.size(), 0u);
    // Reserving twice the size may relocate the storage but must not change the contents or the
    // size; the append that follows has to land right after the old last byte.
    ASSERT_TRUE(moved.try_reserve(want.size() * 2));
    EXPECT_EQ(moved.view(), want);
    moved.append("end");
    EXPECT_EQ(moved.view(), want + "end");
}

// A container kept as text is opaque: lookups do not enter it and leave it as it is;
// expand() gives its tree.
TEST(JsonValue, FragmentsAreOpaqueUntilExpanded) {
    const auto two = json::parse(R"({"data":{"n":{"b":[1],"a":{"deep":true}},"list":[{"k":1}]}})", 2);
    ASSERT_TRUE(two);
    // A reference into two, so the later check on n sees whether expand() changed the source.
    const json::Value& n = *two->find("data")->find("n");
    ASSERT_TRUE(n.is_fragment());
    // Null here does not mean the name is absent: "a" is in the text, but find() does not look
    // inside a fragment.
    EXPECT_EQ(n.find("a"), nullptr);
    EXPECT_TRUE(n.is_fragment());
    const json::Value tree = json::expand(*two);
    ASSERT_TRUE(tree.find("data")->find("n")->is_object());
    // Expansion goes all the way down, to containers nested inside the fragment as well.
    EXPECT_EQ(*tree.find("data")->find("n")->find("a"), json::Value(json::Object{{"deep", true}}));
    EXPECT_EQ(*tree.find("data")->find("list"), json::Value(json::Array{json::Object{{"k", 1}}}));
    EXPECT_EQ(json::to_compact(tree), json::to_compact(*two));
    EXPECT_TRUE(n.is_fragment());  // the original is untouched
}

// One equality: equal exactly when the compact texts are equal, whatever the form.
TEST(JsonValue, EqualWhenTheCompactTextsAreEqual) {
    // Held by value because the parse result is a temporary that dies at the end of this
    // statement; a reference would dangle.
    const json::Value list = *json::parse(R"({"d":{"l":[{"k":1}]}})", 2)->find("d")->find("l");
    ASSERT_TRUE(list.is_fragment());
    // The form of storage does not matter, only the text: a fragment equals the tree it spells.
    // Hence 1 and 1.0 differ, as do 0.0 and -0.0, while NaN equals both NaN and null because all
    // are written "null", unlike ordinary floating-point comparison.
    struct Case {
        json::Value a, b;
        bool equal;
    } cases[] = {
        {list, json::Array{json::Object{{"k", 1}}}, true},
        {list, json::Array{json::Object{{"k", 1.0}}}, false},
        {json::RawJson{R"("a\"b")"}, json::Value(R"(a"b)"), true},
        {json::RawJson{"[1]"}, json::Fragment{"[1]"}, true},
        {json::Fragment{"[1]"}, json::Fragment{"[2]"}, false},
        {json::Value(0.0), json::Value(-0.0), false},
        {json::Value(-0.0), json::Value(-0.0), true},
        {json::Value(1), json::Value(1.0), false},
        {json::Value(std::int64_t{-1}), json::Value(-1.0), false},
        {json::Value(std::nan("")), json::Value(std::nan("")), true},
        {json::Value(std::nan("")), json::Value(), true},
        {json::Value(INFINITY), json::Value(0.0), false},
        {json::Array{json::Value(0.0)}, json::Array{json::Value(-0.0)}, false},
        {json::Object{{"a", json::Array{}}}, json::Object{{"a", json::Fragment{"[]"}}}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << json::to_compact(c.a) << " vs " << json::to_compact(c.b);
        // Both operand orders are tried, since the two sides often have different forms and may be
        // compared by different paths.
        EXPECT_EQ(c.b == c.a, c.equal) << json::to_compact(c.a) << " vs " << json::to_compact(c.b);
        // Checks the table itself: the expected flag must agree with the compact texts.
        EXPECT_EQ(json::to_compact(c.a) == json::to_compact(c.b), c.equal);
    }
}

TEST(JsonWriter, BorrowedTextsSplitTheCompactForm) {
    std::string big(100, 'x');
    json::Value v = json::Object{{"a", json::RawJson{"[\"" + big + "\"]"}}, {"b", json::RawJson{"[1]"}},
                                 {"c", json::Array{json::Fragment{"{\"k\":\"" + big + "\"}"}}}};
    std::string out;
    std::vector<json::BorrowedText> borrowed;
    // With a threshold of 50, the 104-byte raw text and the 108-byte fragment are left out of the
    // output and listed, while the 3-byte "[1]" is copied in.
    json::write_compact(v, out, borrowed, 50);
    ASSERT_EQ(borrowed.size(), 2u);
    std::string joined;
    std::size_t from = 0;
    // Each offset is a position in out where a text belongs, here 5 and 19, and counts no borrowed
    // bytes. The offsets must ascend, or the subtraction would wrap.
    for (const auto& b : borrowed) {
        joined.append(out, from, b.offset - from);
        joined.append(b.text);
        from = b.offset;
    }
    // Adds what follows the last borrowed text, here "]}".
    joined.append(out, from);
    EXPECT_EQ(joined, json::to_compact(v));
    EXPECT_EQ(out, R"({"a":,"b":[1],"c":[]})");
}

TEST(JsonWriter, CompactSizeAndCompactTextAsStringMatchTheCompactForm) {
    // The NUL is added separately with an explicit count, so that it becomes part of the string.
    const std::string controls = std::string("\x01\x1f\b\t\n\f\r", 7) + std::string(1, '\0');
    struct Case {
        json::Value value;
        std::string compact;
        // The compact text wrapped as a JSON string, so escapes are escaped again: a newline in
        // the value is \n in compact and \\n here.
        std::string as_string;
    } cases[] = {
        {json::Value(), "null", R"("null")"},
        {json::Value(-0.0), "-0.0", R"("-0.0")"},
        {json::Value(std::nan("")), "null", R"("null")"},
        {json::Value(1e16), "1e16", R"("1e16")"},
        {json::Value(1e-7), "1e-7", R"("1e-7")"},
        {json::Value(0.30000000000000004), "0.30000000000000004", R"("0.30000000000000004")"},
        {json::Value(123456789.5), "123456789.5", R"("123456789.5")"},
        {json::Value(0.00012), "0.00012", R"("0.00012")"},
        {json::Value(~std::uint64_t{0}), "18446744073709551615", R"("18446744073709551615")"},
        {json::Value(std::int64_t{-9}), "-9", R"("-9")"},
        {json::Value(controls), R"("\u0001\u001f\b\t\n\f\r\u0000")",
         R"("\"\\u0001\\u001f\\b\\t\\n\\f\\r\\u0000\"")"},
        {json::Value("q\"\\/é"), R"("q\"\\/é")", R"("\"q\\\"\\\\/é\"")"},
        {json::Object{{"b", json::Array{}}, {"a\n", json::RawJson{R"([1,"x\\"])"}}, {"c", json::Object{}}},
         R"({"a\n":[1,"x\\"],"b":[],"c":{}})", R"("{\"a\\n\":[1,\"x\\\\\"],\"b\":[],\"c\":{}}")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::to_compact(c.value), c.compact);
        // The size is counted in bytes after escaping and must be exact. The row with q, a quote,
        // a backslash, a slash and é takes 10: two quotes, q, two 2-byte escapes, the slash and
        // the two bytes of é.
        EXPECT_EQ(json::compact_size(c.value), c.compact.size()) << c.compact;
        std::string out = "kept:";
        json::write_compact_as_string(c.value, out);
        EXPECT_EQ(out, "kept:" + c.as_string) << c.compact;
        // The string reads back as the compact text.
        EXPECT_EQ(json::parse(c.as_string)->as_string(), c.compact);
    }
}

// The writers gather short pieces in a buffer of a few kilobytes and write long ones
// past it: a value of many pieces, with strings longer than the buffer, escaped and not,
// at every offset from its start.
TEST(JsonWriter, LongValuesCrossTheWritersBuffer) {
    const std::string plain(9000, 'p');
    std::string escaped_source(5000, 'e');
    escaped_source[2500] = '\n';
    // The newline at index 2500 becomes two characters, so the body has 2500 + 2 + 2499 = 5001
    // bytes.
    const std::string escaped = std::string(2500, 'e') + "\\n" + std::string(2499, 'e');
    const std::pair<json::Value, std::string> pieces[] = {
        {json::Value(1.5), "1.5"},
        {json::Value("a\"b"), R"("a\"b")"},
        {json::Value(std::int64_t{-123}), "-123"},
        {json::Value(plain), '"' + plain + '"'},
        {json::Object{{"k", json::Value(0.25)}}, R"({"k":0.25})"},
        {json::Value(escaped_source), '"' + escaped + '"'},
    };
    json::Array items;
    std::string expected = "[";
    // The index works out as (i + i / 6) mod 6: the first six rounds of the loop pick 0 to 5, the
    // next six pick 1, 2, 3, 4, 5, 0, so the order shifts by one each time.
    for (int i = 0; i < 3000; ++i) {
        // Every piece after every other, so that each lands at many buffer offsets.
        const auto& [item, text] = pieces[(i * 7 + i / 6) % std::size(pieces)];
        if (i != 0) expected += ',';
        items.push_back(item);
        expected += text;
    }
    expected += ']';
    const json::Value value(std::move(items));
    EXPECT_EQ(json::to_compact(value), expected);
    EXPECT_EQ(json::compact_size(value), expected.size());
    std::string appended = "head:";
    json::write_compact(value, appended);
    EXPECT_EQ(appended, "head:" + expected);

    // A borrowed text after more than a buffer of written bytes: borrowed at its offset.
    const std::string borrowed_text = "[\"" + plain + "\"]";
    // The raw text is well over the limit of 1000 and is borrowed. The long strings inside value
    // are not, whatever their length: they are written into out in full.
    const json::Value with_borrowed = json::Array{value, json::RawJson{borrowed_text}, json::Value(2.5)};
    std::string out;
    std::vector<json::BorrowedText> borrowed;
    json::write_compact(with_borrowed, out, borrowed, 1000);
    EXPECT_EQ(out, "[" + expected + ",,2.5]");
    ASSERT_EQ(borrowed.size(), 1u);
    // The offset counts the opening bracket, the whole first element and the comma after it.
    EXPECT_EQ(borrowed[0].offset, 1 + expected.size() + 1);
    EXPECT_EQ(borrowed[0].text, borrowed_text);
}
