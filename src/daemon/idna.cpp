// International domain names for the host parser: the URL Standard's "domain to
// ASCII" with UTS #46 non-transitional processing (CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off, CheckBidi and CheckJoiners on), Punycode (RFC 3492) and the bidi
// rule (RFC 5893).
//
// The mapping needs libidn2, which is opened at run time the first time such a host is
// parsed, so start-up never pays for it. libidn2 adds the IDNA2008 rules on top of
// UTS #46 (symbols such as U+2603 and emoji are disallowed there, and hyphens are
// checked); labels it refuses only for such reasons are mapped again around those
// rules and encoded here, and A-labels and the bidi rule across labels are judged here.
#include "daemon/idna.hpp"


#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/library.hpp"
#include "text/text.hpp"

namespace kavra::daemon {
namespace {

using text::encode_utf8;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::split;
using text::to_lower_ascii;

using Refusal = std::unexpected<std::string>;

constexpr std::string_view IDN_UNAVAILABLE =
    "international domain names need libidn2, which could not be loaded";

bool is_ascii(char32_t c) { return c < 0x80; }

// ---- Punycode (RFC 3492) ------------------------------------------------------

constexpr std::uint32_t PUNY_BASE = 36;
constexpr std::uint32_t PUNY_TMIN = 1;
constexpr std::uint32_t PUNY_TMAX = 26;
constexpr std::uint32_t PUNY_SKEW = 38;
constexpr std::uint32_t PUNY_DAMP = 700;
constexpr std::uint32_t PUNY_INITIAL_BIAS = 72;
constexpr std::uint32_t PUNY_INITIAL_N = 128;
constexpr std::uint32_t MAX_U32 = 0xFFFFFFFF;

std::uint32_t puny_adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / PUNY_DAMP : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((PUNY_BASE - PUNY_TMIN) * PUNY_TMAX) / 2) {
        delta /= PUNY_BASE - PUNY_TMIN;
        k += PUNY_BASE;
    }
    return k + (PUNY_BASE - PUNY_TMIN + 1) * delta / (delta + PUNY_SKEW);
}

std::uint32_t puny_threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) return PUNY_TMIN;
    if (k >= bias + PUNY_TMAX) return PUNY_TMAX;
    return k - bias;
}

char puny_digit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<std::string> punycode_encode(std::u32string_view input) {
    std::string out;
    for (char32_t c : input) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    const auto basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0) out += '-';
    std::uint32_t n = PUNY_INITIAL_N;
    std::uint32_t delta = 0;
    std::uint32_t bias = PUNY_INITIAL_BIAS;
    while (handled < input.size()) {
        std::uint32_t m = MAX_U32;
        for (char32_t c : input) {
            if (c >= n && c < m) m = c;
        }
        if (m - n > (MAX_U32 - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta == 0) return std::nullopt;
            if (c != n) continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = PUNY_BASE;; k += PUNY_BASE) {
                const std::uint32_t t = puny_threshold(k, bias);
                if (q < t) break;
                out += puny_digit(t + (q - t) % (PUNY_BASE - t));
                q = (q - t) / (PUNY_BASE - t);
            }
            out += puny_digit(q);
            bias = puny_adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string out;
    const std::size_t delimiter = input.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            const auto c = static_cast<unsigned char>(input[j]);
            if (c >= 0x80) return std::nullopt;
            out += c;
        }
        in = delimiter + 1;
    }
    std::uint32_t n = PUNY_INITIAL_N;
    std::uint32_t i = 0;
    std::uint32_t bias = PUNY_INITIAL_BIAS;
    while (in < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = PUNY_BASE;; k += PUNY_BASE) {
            if (in >= input.size()) return std::nullopt;
            const char32_t c = to_lower_ascii(static_cast<unsigned char>(input[in++]));
            std::uint32_t digit = PUNY_BASE;
            if (c >= 'a' && c <= 'z') digit = c - 'a';
            if (c >= '0' && c <= '9') digit = c - '0' + 26;
            if (digit >= PUNY_BASE) return std::nullopt;
            if (digit > (MAX_U32 - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t t = puny_threshold(k, bias);
            if (digit < t) break;
            if (w > MAX_U32 / (PUNY_BASE - t)) return std::nullopt;
            w *= PUNY_BASE - t;
        }
        const auto points = static_cast<std::uint32_t>(out.size() + 1);
        bias = puny_adapt(i - old_i, points, old_i == 0);
        if (i / points > MAX_U32 - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

// ---- libidn2 ------------------------------------------------------------------

// libidn2's ABI (idn2.h): flags and return codes of idn2_lookup_u8.
constexpr int IDN2_OK = 0;
constexpr int IDN2_TRANSITIONAL = 4;
constexpr int IDN2_NONTRANSITIONAL = 8;
constexpr int IDN2_NO_ALABEL_ROUNDTRIP = 128;
constexpr int IDN2_PUNYCODE_BAD_INPUT = -202;
constexpr int IDN2_2HYPHEN = -301;
constexpr int IDN2_HYPHEN_STARTEND = -302;
constexpr int IDN2_DISALLOWED = -304;
constexpr int IDN2_CONTEXTO = -307;
constexpr int IDN2_CONTEXTO_NO_RULE = -308;
constexpr int IDN2_UNASSIGNED = -309;

#ifdef __APPLE__
constexpr const char* IDN2_LIBRARY = "libidn2.0.dylib";
#else
constexpr const char* IDN2_LIBRARY = "libidn2.so.0";
#endif

struct Idn2 {
    int (*lookup_u8)(const std::uint8_t*, std::uint8_t**, int) = nullptr;
    void (*release)(void*) = nullptr;

    // One idn2_lookup_u8 call: the ASCII form, or libidn2's return code. The text
    // must hold no NUL (libidn2 reads up to the first one).
    std::expected<std::string, int> lookup(const std::string& text, int flags) const {
        std::uint8_t* out = nullptr;
        const int rc = lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()), &out, flags);
        if (rc != IDN2_OK) {
            if (out) release(out);
            return std::unexpected(rc);
        }
        std::string result(reinterpret_cast<const char*>(out));
        release(out);
        return result;
    }
};

// Opened once, on first use; null when the library or its symbols are missing.
const Idn2* idn2() {
    static const Idn2 lib = [] {
        auto library = platform::SharedLibrary::open(IDN2_LIBRARY);
        Idn2 found;
        if (!library || !library->find("idn2_lookup_u8", found.lookup_u8) || !library->find("idn2_free", found.release))
            return Idn2{};
        return found;
    }();
    return lib.lookup_u8 ? &lib : nullptr;
}

// libidn2 failures that may come from rules UTS #46 does not have here: IDNA2008's
// code point, context and hyphen rules, and a stricter reading of Punycode in labels
// that map to A-labels. Such labels are judged again here. (Its DNS length limit of
// 63 bytes per label stays: such a label could not be resolved anyway.)
bool judged_again(int rc) {
    switch (rc) {
        case IDN2_PUNYCODE_BAD_INPUT:
        case IDN2_2HYPHEN:
        case IDN2_HYPHEN_STARTEND:
        case IDN2_DISALLOWED:
        case IDN2_CONTEXTO:
        case IDN2_CONTEXTO_NO_RULE:
        case IDN2_UNASSIGNED:
            return true;
        default:
            return false;
    }
}

bool starts_with_xn(std::u32string_view label) {
    return label.size() >= 4 && to_lower_ascii(label[0]) == 'x' && to_lower_ascii(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// The four UTS #46 deviation characters.
constexpr char32_t SHARP_S = 0x00DF;
constexpr char32_t FINAL_SIGMA = 0x03C2;
constexpr char32_t ZWNJ = 0x200C;
constexpr char32_t ZWJ = 0x200D;

// Code points of right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, NKo, ...), for
// which the bidi rule applies.
bool in_rtl_block(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
}

std::expected<std::string, std::string> label_to_ascii(const Idn2& lib, std::u32string_view label);

// A code point that libidn2's transitional processing would get wrong for us, and what
// it stands for in the mapped label.
struct StandIn {
    char32_t original;
    char32_t mapped;
    char32_t stand_in = 0;
};

// The UTS #46 mapping of a label that libidn2 refused for its own reasons, encoded
// here. Transitional processing maps like non-transitional processing and skips the
// IDNA2008 rules, except that it changes the deviations ß and ς; libidn2 also applies
// hyphen rules that UTS #46 leaves off here. So ß, ς, hyphens and the two code points
// that map to a hyphen stand in as Yi syllables meanwhile: letters that map to
// themselves and never compose, like the characters they replace. Labels this cannot
// judge (joiners, right-to-left text) stay refused.
std::expected<std::string, std::string> map_with_stand_ins(const Idn2& lib,
                                                           std::u32string_view label) {
    if (std::ranges::any_of(label, [](char32_t c) {
            return c == ZWNJ || c == ZWJ || in_rtl_block(c);
        })) {
        return Refusal(INVALID_IDN);
    }
    std::array<StandIn, 5> stand_ins{{
        {SHARP_S, SHARP_S},
        {FINAL_SIGMA, FINAL_SIGMA},
        {U'-', U'-'},
        {0xFE63, U'-'},  // SMALL HYPHEN-MINUS
        {0xFF0D, U'-'},  // FULLWIDTH HYPHEN-MINUS
    }};
    char32_t candidate = 0xA000;  // YI SYLLABLE IT
    for (StandIn& s : stand_ins) {
        while (label.find(candidate) != std::u32string_view::npos) ++candidate;
        s.stand_in = candidate++;
    }
    std::u32string text(label);
    for (char32_t& c : text) {
        for (const StandIn& s : stand_ins) {
            if (c == s.original) c = s.stand_in;
        }
    }
    auto ascii = lib.lookup(encode_utf8(text), IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    if (!ascii) return Refusal(INVALID_IDN);

    // The result is ASCII labels (mapping may produce full stops), some of them
    // A-labels: back to code points, then each label encoded again.
    std::string out;
    std::string_view rest = *ascii;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        std::u32string mapped;
        if (part.starts_with("xn--")) {
            auto decoded = punycode_decode(part.substr(4));
            if (!decoded) return Refusal(INVALID_IDN);
            mapped = std::move(*decoded);
        } else {
            for (char c : part) mapped += static_cast<unsigned char>(c);
        }
        for (char32_t& c : mapped) {
            for (const StandIn& s : stand_ins) {
                if (c == s.stand_in) c = s.mapped;
            }
        }
        if (std::ranges::all_of(mapped, is_ascii)) {
            if (starts_with_xn(mapped)) {
                auto checked = label_to_ascii(lib, mapped);
                if (!checked) return checked;
                out += *checked;
            } else {
                out += encode_utf8(mapped);
            }
        } else {
            if (starts_with_xn(mapped)) return Refusal(INVALID_IDN);
            auto encoded = punycode_encode(mapped);
            if (!encoded) return Refusal(INVALID_IDN);
            out += "xn--";
            out += *encoded;
        }
        if (dot == std::string_view::npos) break;
        out += '.';
        rest.remove_prefix(dot + 1);
    }
    return out;
}

// A label that is not all ASCII to ASCII: libidn2's result, or where libidn2 refuses
// for its own reasons, the mapping with stand-ins.
std::expected<std::string, std::string> unicode_label_to_ascii(const Idn2& lib,
                                                               std::u32string_view label) {
    auto result = lib.lookup(encode_utf8(label), IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    if (result) return std::move(*result);
    if (!judged_again(result.error())) return Refusal(INVALID_IDN);
    return map_with_stand_ins(lib, label);
}

// A lower-case A-label is valid when it decodes to a label that is not all ASCII and
// that converts back to exactly this A-label: then the decoded label is NFC and holds
// only code points that map to themselves.
bool is_valid_a_label(const Idn2& lib, std::string_view text) {
    auto decoded = punycode_decode(text.substr(4));
    if (!decoded || std::ranges::all_of(*decoded, is_ascii)) return false;
    auto again = unicode_label_to_ascii(lib, *decoded);
    return again && *again == text;
}

// One label (between full stops) to ASCII: an A-label, or a label that is not all
// ASCII. ASCII labels other than A-labels never come here; they are only lower-cased.
std::expected<std::string, std::string> label_to_ascii(const Idn2& lib, std::u32string_view label) {
    if (label.find(U'\0') != std::u32string_view::npos) return Refusal(INVALID_DOMAIN_CHARACTER);
    if (std::ranges::all_of(label, is_ascii)) {
        std::string text;
        for (char32_t c : label) text += static_cast<char>(to_lower_ascii(c));
        if (!is_valid_a_label(lib, text)) return Refusal(INVALID_IDN);
        return text;
    }
    auto ascii = unicode_label_to_ascii(lib, label);
    if (!ascii) return ascii;
    // A label that maps to an A-label ("ｘｎ--...") has been judged by libidn2's own A-label
    // rules; each A-label of the result is judged here as well.
    for (std::string_view part : split(*ascii, '.')) {
        if (part.starts_with("xn--") && !is_valid_a_label(lib, part)) return Refusal(INVALID_IDN);
    }
    return ascii;
}

// RFC 5893 for the labels libidn2 judges alone: once a label of the domain is
// right-to-left, every left-to-right label must begin with a letter and end with a
// letter or digit (then combining marks only). libidn2 has checked the right-to-left
// labels, but for their end. Of the others, ASCII ends are judged here; a label with
// other code points must be one that libidn2 accepts, whose code points are letters,
// digits and marks.
bool passes_bidi_rule(const Idn2& lib, std::string_view ascii_domain) {
    std::vector<std::u32string> labels;
    bool bidi = false;
    for (std::string_view part : split(ascii_domain, '.')) {
        std::u32string label;
        if (part.starts_with("xn--")) {
            label = punycode_decode(part.substr(4)).value_or(U"");
        } else {
            for (char c : part) label += static_cast<unsigned char>(c);
        }
        bidi = bidi || std::ranges::any_of(label, in_rtl_block);
        labels.push_back(std::move(label));
    }
    if (!bidi) return true;
    for (const std::u32string& label : labels) {
        if (label.empty()) continue;
        if (std::ranges::any_of(label, in_rtl_block)) {
            // A right-to-left label ends in a right-to-left letter or a digit, then
            // combining marks; libidn2 lets an ASCII symbol before the marks pass.
            auto last = std::ranges::find_if_not(label.rbegin(), label.rend(), [](char32_t c) {
                return c >= 0x0300 && c <= 0x036F;
            });
            if (last != label.rend() && is_ascii(*last) && !is_ascii_digit(*last)) return false;
            continue;
        }
        if (is_ascii(label.front()) && !is_ascii_alpha(label.front())) return false;
        if (is_ascii(label.back()) && !is_ascii_alpha(label.back()) && !is_ascii_digit(label.back())) return false;
        if (!std::ranges::all_of(label, is_ascii) &&
            !lib.lookup(encode_utf8(label), IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP)) {
            return false;
        }
    }
    return true;
}

bool is_label_separator(char32_t c) {
    // FULL STOP and the three that UTS #46 maps to it.
    return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain) {
    std::vector<std::u32string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || is_label_separator(domain[i])) {
            labels.push_back(domain.substr(start, i - start));
            start = i + 1;
        }
    }
    const bool plain = std::ranges::all_of(domain, is_ascii) &&
                       std::ranges::none_of(labels, starts_with_xn);
    std::string out;
    if (plain) {
        for (char32_t c : domain) out += static_cast<char>(to_lower_ascii(c));
        return out;
    }
    const Idn2* lib = idn2();
    if (!lib) return Refusal(IDN_UNAVAILABLE);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += '.';
        const std::u32string_view label = labels[i];
        if (std::ranges::all_of(label, is_ascii) && !starts_with_xn(label)) {
            for (char32_t c : label) out += static_cast<char>(to_lower_ascii(c));
            continue;
        }
        auto ascii = label_to_ascii(*lib, label);
        if (!ascii) return ascii;
        out += *ascii;
    }
    if (!passes_bidi_rule(*lib, out)) return Refusal(INVALID_IDN);
    return out;
}

}  // namespace kavra::daemon
