// The reader's fast path against the exact reader alone, on every input: read with 0 to
// 3 levels built (deeper containers kept as text, where the fast path copies canonical
// text as it stands), both must accept or refuse alike, with the same fault, and give
// values with the same compact text. The same holds for the input's own compact text
// (canonical, so the fast path takes it whole) and for that text cut short, which the
// fast path must refuse to take and leave to the exact reader. What the check accepts the
// exact reader must read back unchanged. The UTF-8 check (and its block-wise form with
// the portable block layout) agrees with the text module's on the input.
#include "fuzz_check.hpp"
#include "json/internal/fast_path.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace json = kavra::json;

namespace {

void check_agree(std::string_view text) {
    for (int levels : {0, 1, 2, 3}) {
        auto fast = json::parse(text, levels);
        auto exact = json::detail::parse_exact(text, levels);
        FUZZ_CHECK(fast.has_value() == exact.has_value());
        if (!fast) {
            FUZZ_CHECK(fast.error() == exact.error());
            continue;
        }
        FUZZ_CHECK(json::to_compact(*fast) == json::to_compact(*exact));
        FUZZ_CHECK(*fast == *exact);
    }
    // The daemon reply's reader: top members handed out, two levels built.
    std::vector<json::Member> members;
    bool top_is_object = false;
    auto kept = json::parse_keeping_top_members(text, members, top_is_object, 2);
    auto exact = json::detail::parse_exact(text, 2);
    FUZZ_CHECK(kept.has_value() == exact.has_value());
    if (!kept) FUZZ_CHECK(kept.error() == exact.error());
    else if (top_is_object) FUZZ_CHECK(json::to_compact(json::Object::from_members(members)) == json::to_compact(*exact));
}

// What the check accepts, the exact reader reads and writes back unchanged.
void check_verdict(std::string_view text) {
    if (!text.starts_with('[') && !text.starts_with('{')) return;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (int max_depth : {3, json::MAX_DEPTH}) {
        const std::size_t end = json::detail::canonical_container_end(p, text.size(), 0, max_depth);
        if (end != 0) {
            auto exact = json::detail::parse_exact(text.substr(0, end), max_depth);
            FUZZ_CHECK(exact.has_value());
            FUZZ_CHECK(json::to_compact(*exact) == text.substr(0, end));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kavra::fuzz::as_text(data, size);
    const bool well_formed = !kavra::text::find_utf8_error(text).has_value();
    FUZZ_CHECK(json::detail::valid_utf8(data, size) == well_formed);
    FUZZ_CHECK((json::detail::valid_utf8_blocks<json::detail::utf8_bits_portable, json::detail::skip_ascii_portable>(
                       data, size) == well_formed));
    check_agree(text);
    check_verdict(text);
    auto exact = json::detail::parse_exact(text, json::MAX_DEPTH);
    if (exact) {
        const std::string compact = json::to_compact(*exact);
        check_agree(compact);
        check_agree(std::string_view(compact).substr(0, compact.size() / 2));
        // A compact text is canonical: the check takes it whole, unless a member name
        // holds an escape (names are ordered by their decoded bytes; the check leaves them
        // to the reader).
        if ((compact.starts_with('[') || compact.starts_with('{')) && compact.find('\\') == std::string::npos) {
            const auto* p = reinterpret_cast<const unsigned char*>(compact.data());
            FUZZ_CHECK(json::detail::canonical_container_end(p, compact.size(), 0, json::MAX_DEPTH) == compact.size());
        }
        check_verdict(compact);
    }
    return 0;
}
