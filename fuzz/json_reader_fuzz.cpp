// The JSON reader on arbitrary bytes. What it accepts must be valid UTF-8 and must
// survive a round trip: written compactly (and indented) and read again it gives the same
// value, and the second compact text equals the first. What it refuses must carry a
// description that ends with its position. The top-member reader used for daemon replies
// must agree with the plain reader.
#include <charconv>

#include "fuzz_check.hpp"
#include "json/json.hpp"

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

// -0.0 and 0.0 compare equal as values; their texts tell them apart.
void check_round_trip(const json::Value& value) {
    const std::string compact = json::to_compact(value);
    FUZZ_CHECK(compact.find('\n') == std::string::npos);
    FUZZ_CHECK(!json::check_utf8(compact));
    auto again = json::parse(compact);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == value);
    FUZZ_CHECK(json::to_compact(*again) == compact);

    const std::string pretty = json::to_pretty(value);
    auto from_pretty = json::parse(pretty);
    FUZZ_CHECK(from_pretty.has_value());
    FUZZ_CHECK(json::to_compact(*from_pretty) == compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kavra::fuzz::as_text(data, size);
    auto parsed = json::parse(text);

    std::vector<json::Member> members;
    bool top_is_object = false;
    auto kept = json::parse_keeping_top_members(text, members, top_is_object);
    FUZZ_CHECK(parsed.has_value() == kept.has_value());

    if (!parsed) {
        FUZZ_CHECK(ends_with_position(parsed.error()));
        FUZZ_CHECK(kept.error() == parsed.error());
        return 0;
    }
    FUZZ_CHECK(!json::check_utf8(text));
    check_round_trip(*parsed);
    if (top_is_object) {
        FUZZ_CHECK(parsed->is_object());
        FUZZ_CHECK(json::Value(json::Object::from_members(members)) == *parsed);
    } else {
        FUZZ_CHECK(*kept == *parsed);
    }
    return 0;
}
