// The JSON reader on arbitrary bytes. What it accepts must be valid UTF-8 and must
// survive a round trip: written compactly (and indented) and read again it gives the same
// value, and the second compact text equals the first; its size is what compact_size
// counts, and written as one JSON string it reads back as that text. What it refuses must carry a
// description that ends with its position. The top-member reader used for daemon replies
// must agree with the plain reader.
//
// Read with fewer built levels (deeper containers kept as canonical text, as daemon
// results are), the same input must be accepted or refused alike, with the same fault,
// and written compactly, indented or with borrowed pieces, it must give exactly the bytes
// of the fully built value; indented and escaped in one pass, the bytes of the indented
// text escaped.
#include <charconv>

#include "fuzz_check.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace json = kavra::json;

namespace {

// "... at line L column C" with L >= 1 and C >= 0.
bool ends_with_position(std::string_view error) {
    const std::size_t at = error.rfind(" at line ");
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view rest = error.substr(at + 9);
    const std::size_t column = rest.find(" column ");
    if (column == std::string_view::npos) return false;
    std::uint64_t line = 0, col = 0;
    std::string_view l = rest.substr(0, column), c = rest.substr(column + 8);
    auto r1 = std::from_chars(l.data(), l.data() + l.size(), line);
    auto r2 = std::from_chars(c.data(), c.data() + c.size(), col);
    return r1.ec == std::errc() && r1.ptr == l.data() + l.size() && line >= 1 && r2.ec == std::errc() &&
           r2.ptr == c.data() + c.size() && !c.empty();
}

// Values are equal exactly when their compact texts are.
void check_round_trip(const json::Value& value) {
    const std::string compact = json::to_compact(value);
    FUZZ_CHECK(compact.find('\n') == std::string::npos);
    FUZZ_CHECK(!kavra::text::find_utf8_error(compact));
    auto again = json::parse(compact);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == value);
    FUZZ_CHECK(json::to_compact(*again) == compact);
    FUZZ_CHECK(json::compact_size(value) == compact.size());
    std::string as_string;
    json::write_compact_as_string(value, as_string);
    auto unquoted = json::parse(as_string);
    FUZZ_CHECK(unquoted.has_value() && unquoted->is_string() && unquoted->as_string() == compact);

    const std::string pretty = json::to_pretty(value);
    auto from_pretty = json::parse(pretty);
    FUZZ_CHECK(from_pretty.has_value());
    FUZZ_CHECK(json::to_compact(*from_pretty) == compact);
}

// The compact text rebuilt from the writer's output and the pieces it borrowed.
std::string with_borrowed(const json::Value& value, std::size_t borrow_from) {
    std::string out;
    std::vector<json::BorrowedText> borrowed;
    json::write_compact(value, out, borrowed, borrow_from);
    std::string whole;
    std::size_t at = 0;
    for (const json::BorrowedText& b : borrowed) {
        FUZZ_CHECK(b.offset >= at && b.offset <= out.size());
        whole.append(out, at, b.offset - at);
        whole.append(b.text);
        at = b.offset;
    }
    whole.append(out, at);
    return whole;
}

void check_levels(std::string_view text, const std::expected<json::Value, std::string>& full) {
    const std::string compact = full ? json::to_compact(*full) : std::string();
    const std::string pretty = full ? json::to_pretty(*full) : std::string();
    for (int levels : {1, 2, 3}) {
        auto kept = json::parse(text, levels);
        FUZZ_CHECK(kept.has_value() == full.has_value());
        if (!kept) {
            FUZZ_CHECK(kept.error() == full.error());
            continue;
        }
        FUZZ_CHECK(json::to_compact(*kept) == compact);
        FUZZ_CHECK(json::compact_size(*kept) == compact.size());
        FUZZ_CHECK(json::to_pretty(*kept) == pretty);
        FUZZ_CHECK(with_borrowed(*kept, 1) == compact);
        FUZZ_CHECK(with_borrowed(*kept, 16) == compact);
        std::string escaped, want;
        json::append_pretty_escaped(*kept, escaped);
        json::append_escaped(pretty, want);
        FUZZ_CHECK(escaped == want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kavra::fuzz::as_text(data, size);
    auto parsed = json::parse(text);

    std::vector<json::Member> members;
    bool top_is_object = false;
    auto kept = json::parse_keeping_top_members(text, members, top_is_object);
    FUZZ_CHECK(parsed.has_value() == kept.has_value());
    check_levels(text, parsed);

    if (!parsed) {
        FUZZ_CHECK(ends_with_position(parsed.error()));
        FUZZ_CHECK(kept.error() == parsed.error());
        return 0;
    }
    FUZZ_CHECK(!kavra::text::find_utf8_error(text));
    check_round_trip(*parsed);
    if (top_is_object) {
        FUZZ_CHECK(parsed->is_object());
        FUZZ_CHECK(json::Value(json::Object::from_members(members)) == *parsed);
    } else {
        FUZZ_CHECK(*kept == *parsed);
    }
    return 0;
}
