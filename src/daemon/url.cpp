// The WHATWG basic URL parser for absolute URLs (no base URL), its host parsers and
// its serialiser. The input is read as UTF-8 (invalid sequences become U+FFFD, as
// browsers decode it) and the parser runs on code points.
//
// Domains that are not plain ASCII, and labels that start with "xn--", go through IDNA
// (UTS #46 non-transitional processing, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off, CheckBidi and CheckJoiners on). That needs libidn2, which is
// opened with dlopen the first time such a host is parsed, so start-up never pays for
// it. libidn2 adds the IDNA2008 rules on top of UTS #46 (symbols such as U+2603 and
// emoji are disallowed there, and hyphens are checked); labels it refuses only for
// such reasons are mapped again around those rules and encoded here, and A-labels and
// the bidi rule across labels are judged here.

#include "daemon/url.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/text.hpp"

namespace kavra::daemon {
namespace {

using text::hex_digit_value;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::iequals_ascii;
using text::to_lower_ascii;

using Failure = std::unexpected<std::string>;

const char* const RELATIVE_WITHOUT_BASE = "relative URL without a base";
const char* const EMPTY_HOST = "empty host";
const char* const INVALID_PORT = "invalid port number";
const char* const INVALID_IPV4 = "invalid IPv4 address";
const char* const INVALID_IPV6 = "invalid IPv6 address";
const char* const INVALID_DOMAIN_CHARACTER = "invalid domain character";
const char* const INVALID_IDN = "invalid international domain name";
const char* const IDN_UNAVAILABLE =
    "international domain names need libidn2, which could not be loaded";

constexpr char32_t END = 0xFFFFFFFF;  // the EOF code point of the state machine

struct SchemePort {
    std::string_view scheme;
    std::optional<std::uint16_t> port;
};

// The special schemes and their default ports.
constexpr std::array<SchemePort, 6> SPECIAL_SCHEMES{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_special(std::string_view scheme) {
    return std::ranges::any_of(SPECIAL_SCHEMES,
                               [&](const SchemePort& s) { return s.scheme == scheme; });
}

// ---- Code points and UTF-8 ----------------------------------------------------

bool is_ascii(char32_t c) { return c < 0x80; }

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) text::append_utf8(c, out);
    return out;
}

// UTF-8 decoding as the Encoding Standard does it: every maximal invalid subpart
// becomes one U+FFFD. `valid` tells whether no replacement was needed.
std::u32string decode_utf8(std::string_view s, bool* valid = nullptr) {
    std::u32string out;
    out.reserve(s.size());
    bool clean = true;
    for (std::size_t i = 0; i < s.size();) {
        const text::Utf8Sequence sequence = text::decode_utf8_at(s, i);
        out += sequence.valid ? sequence.code_point : text::REPLACEMENT_CHARACTER;
        clean = clean && sequence.valid;
        i += sequence.length;
    }
    if (valid) *valid = clean;
    return out;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// ---- Percent-encoding ---------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::c0_control: return false;
        case EncodeSet::fragment: return any_of(" \"<>`");
        case EncodeSet::query: return any_of(" \"#<>");
        case EncodeSet::special_query: return any_of(" \"#<>'");
        case EncodeSet::path: return any_of(" \"#<>?`{}");
        case EncodeSet::userinfo: return any_of(" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string bytes;
    text::append_utf8(c, bytes);
    for (unsigned char b : bytes) {
        out += '%';
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    }
}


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
        Idn2 l;
        void* handle = dlopen(IDN2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return l;
        void* lookup = dlsym(handle, "idn2_lookup_u8");
        void* release = dlsym(handle, "idn2_free");
        if (!lookup || !release) return l;
        l.lookup_u8 = reinterpret_cast<int (*)(const std::uint8_t*, std::uint8_t**, int)>(lookup);
        l.release = reinterpret_cast<void (*)(void*)>(release);
        return l;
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
        return Failure(INVALID_IDN);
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
    auto ascii = lib.lookup(to_utf8(text), IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    if (!ascii) return Failure(INVALID_IDN);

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
            if (!decoded) return Failure(INVALID_IDN);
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
                out += to_utf8(mapped);
            }
        } else {
            if (starts_with_xn(mapped)) return Failure(INVALID_IDN);
            auto encoded = punycode_encode(mapped);
            if (!encoded) return Failure(INVALID_IDN);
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
    auto result = lib.lookup(to_utf8(label), IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    if (result) return std::move(*result);
    if (!judged_again(result.error())) return Failure(INVALID_IDN);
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
    if (label.find(U'\0') != std::u32string_view::npos) return Failure(INVALID_DOMAIN_CHARACTER);
    if (std::ranges::all_of(label, is_ascii)) {
        std::string text;
        for (char32_t c : label) text += static_cast<char>(to_lower_ascii(c));
        if (!is_valid_a_label(lib, text)) return Failure(INVALID_IDN);
        return text;
    }
    auto ascii = unicode_label_to_ascii(lib, label);
    if (!ascii) return ascii;
    // A label that maps to an A-label ("ｘｎ--...") has been judged by libidn2's own A-label
    // rules; each A-label of the result is judged here as well.
    for (std::string_view part : split_dots(*ascii)) {
        if (part.starts_with("xn--") && !is_valid_a_label(lib, part)) return Failure(INVALID_IDN);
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
    for (std::string_view part : split_dots(ascii_domain)) {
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
            !lib.lookup(to_utf8(label), IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP)) {
            return false;
        }
    }
    return true;
}

bool is_label_separator(char32_t c) {
    // FULL STOP and the three that UTS #46 maps to it.
    return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// The URL Standard's "domain to ASCII" with beStrict false, before its empty and
// forbidden-code-point checks.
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
    if (!lib) return Failure(IDN_UNAVAILABLE);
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
    if (!passes_bidi_rule(*lib, out)) return Failure(INVALID_IDN);
    return out;
}

// ---- Hosts --------------------------------------------------------------------

bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain(char32_t c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, octal with a leading 0, hexadecimal with 0x. Values above
// 2^32 are held at 2^32 + 1, which is out of range for any address.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t TOO_BIG = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && hex_digit_value(c) >= 0) {
            digit = static_cast<unsigned>(hex_digit_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = std::min(value * radix + digit, TOO_BIG);
    }
    return value;
}

bool ends_in_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    std::vector<std::string_view> parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Failure(INVALID_IPV4);
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return Failure(INVALID_IPV4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return Failure(INVALID_IPV4);
    }
    const std::size_t last_bits = 8 * (5 - numbers.size());
    if (numbers.back() >= (std::uint64_t{1} << last_bits)) return Failure(INVALID_IPV4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out += '.';
    }
    return out;
}

std::expected<std::string, std::string> parse_ipv6(std::u32string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : END; };
    const auto fail = Failure(INVALID_IPV6);

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != END) {
        if (piece == 8) return fail;
        if (at(p) == ':') {
            if (compress) return fail;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && hex_digit_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail;
            p -= length;
            if (piece > 6) return fail;
            int numbers_seen = 0;
            while (at(p) != END) {
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail;
                    }
                }
                if (!is_ascii_digit(at(p))) return fail;
                std::optional<unsigned> v4;
                while (is_ascii_digit(at(p))) {
                    const unsigned digit = at(p) - '0';
                    if (!v4) {
                        v4 = digit;
                    } else if (*v4 == 0) {
                        return fail;
                    } else {
                        *v4 = *v4 * 10 + digit;
                    }
                    if (*v4 > 255) return fail;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == END) return fail;
        } else if (at(p) != END) {
            return fail;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    std::size_t best_start = 8;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (i == best_start) {
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string digits;
        for (unsigned v = address[i]; digits.empty() || v != 0; v >>= 4) digits.insert(digits.begin(), HEX[v & 0xF]);
        out += digits;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::expected<std::string, std::string> parse_opaque_host(std::u32string_view in) {
    std::string out;
    for (char32_t c : in) {
        if (is_forbidden_host(c)) return Failure(INVALID_DOMAIN_CHARACTER);
        append_encoded(out, c, EncodeSet::c0_control);
    }
    return out;
}

// The host parser: the serialised host, or why the text is no host.
std::expected<std::string, std::string> parse_host(std::u32string_view in, bool opaque) {
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']' || in.size() < 2) return Failure(INVALID_IPV6);
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (opaque) return parse_opaque_host(in);
    bool valid = true;
    const std::u32string domain = decode_utf8(text::percent_decode(to_utf8(in)), &valid);
    // U+FFFD is disallowed in domains, so bytes that are no UTF-8 make no domain.
    if (!valid) return Failure(INVALID_IDN);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    if (ascii->empty()) return Failure(EMPTY_HOST);
    if (std::ranges::any_of(*ascii, [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); })) {
        return Failure(INVALID_DOMAIN_CHARACTER);
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- The basic URL parser -----------------------------------------------------

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::expected<Record, std::string> run_parser(std::u32string_view input) {
    Record url;
    State state = State::scheme_start;
    std::u32string buffer;
    std::string segment;  // the path segment being read, percent-encoded
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;

    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : END; };
    auto shorten_path = [&] {
        if (url.scheme == "file" && url.path.size() == 1 &&
            is_normalized_windows_drive_letter(url.path[0])) {
            return;
        }
        if (!url.path.empty()) url.path.pop_back();
    };

    // Each run reads the code point at the pointer; states may move the pointer back
    // to have code points read again. The machine stops after a run that leaves the
    // pointer at the end of the input.
    for (std::size_t pointer = 0;; ++pointer) {
        const char32_t c = at(pointer);
        const auto next = [&](std::size_t ahead) { return at(pointer + ahead); };
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer += to_lower_ascii(c);
                    state = State::scheme;
                } else {
                    return Failure(RELATIVE_WITHOUT_BASE);
                }
                break;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower_ascii(c);
                } else if (c == ':') {
                    url.scheme = to_utf8(buffer);
                    buffer.clear();
                    special = is_special(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (next(1) == '/') {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.opaque_path.emplace();
                        state = State::opaque_path;
                    }
                } else {
                    return Failure(RELATIVE_WITHOUT_BASE);
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && next(1) == '/') {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t cp : buffer) {
                        if (cp == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, cp,
                                       EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return Failure(EMPTY_HOST);
                    pointer -= buffer.size() + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += c;
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return Failure(EMPTY_HOST);
                    auto host = parse_host(buffer, !special);
                    if (!host) return Failure(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) return Failure(EMPTY_HOST);
                    auto host = parse_host(buffer, !special);
                    if (!host) return Failure(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer += c;
                } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t d : buffer) {
                            port = port * 10 + (d - '0');
                            if (port > 0xFFFF) return Failure(INVALID_PORT);
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url.scheme) == value) {
                            url.port.reset();
                        } else {
                            url.port = value;
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return Failure(INVALID_PORT);
                }
                break;

            case State::file:
                url.scheme = "file";
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter begins the path (it needs no encoding).
                        segment = to_utf8(buffer);
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !special);
                        if (!host) return Failure(host.error());
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != END) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (c == END || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(segment)) {
                        shorten_path();
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(segment)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(segment)) {
                            segment[1] = ':';
                        }
                        url.path.push_back(std::move(segment));
                    }
                    segment.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    append_encoded(segment, c, EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != END) {
                    append_encoded(*url.opaque_path, c, EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != END) {
                    append_encoded(*url.query, c,
                                   special ? EncodeSet::special_query : EncodeSet::query);
                }
                break;

            case State::fragment:
                if (c != END) append_encoded(*url.fragment, c, EncodeSet::fragment);
                break;
        }
        if (pointer >= input.size()) break;
    }
    return url;
}

std::string serialize_path(const Record& url) {
    if (url.opaque_path) return *url.opaque_path;
    std::string out;
    for (const std::string& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const SchemePort& s : SPECIAL_SCHEMES) {
        if (s.scheme == scheme) return s.port;
    }
    return std::nullopt;
}

std::string trim_url_input(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string kept;
    kept.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c != '\t' && c != '\n' && c != '\r') kept += c;
    }
    return kept;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
    const std::u32string input = decode_utf8(trim_url_input(text));
    auto parsed = run_parser(input);
    if (!parsed) return Failure(std::move(parsed.error()));
    const Record& url = *parsed;

    Url out;
    out.scheme = url.scheme;
    out.href = url.scheme + ':';
    if (url.host) {
        out.href += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out.href += url.username;
            if (!url.password.empty()) out.href += ':' + url.password;
            out.href += '@';
        }
        out.href += *url.host;
        if (url.port) out.href += ':' + std::to_string(*url.port);
    } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
        out.href += "/.";
    }
    out.path_and_query = serialize_path(url);
    if (url.query) out.path_and_query += '?' + *url.query;
    out.href += out.path_and_query;
    if (url.fragment) out.href += '#' + *url.fragment;

    out.has_host = url.host && !url.host->empty();
    out.host = url.host.value_or("");
    out.port = url.port;
    return out;
}

}  // namespace kavra::daemon
