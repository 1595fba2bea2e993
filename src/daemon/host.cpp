// The host parsers of the URL Standard: IPv6 in brackets, opaque hosts of schemes
// that are not special, and domains, which go through "domain to ASCII" and end as an
// IPv4 address when their last label is a number.
#include "daemon/host.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/idna.hpp"
#include "text/text.hpp"

namespace kavra::daemon {
namespace {

using text::PercentEncodeSet;
using text::append_percent_encoded;
using text::decode_utf8;
using text::encode_utf8;
using text::hex_digit_value;
using text::is_ascii_digit;
using text::split;

using Refusal = std::unexpected<std::string>;

constexpr std::string_view INVALID_IPV4 = "invalid IPv4 address";
constexpr std::string_view INVALID_IPV6 = "invalid IPv6 address";

// '%' is not in this set, so an opaque host keeps its percent escapes as written.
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

// For domains '%' is refused too: it can remain after decoding, as when "%2541" becomes "%41".
bool is_forbidden_domain(char32_t c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, octal with a leading 0, hexadecimal with 0x. Values above
// 2^32 are held at 2^32 + 1, which is out of range for any address.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    // "0x" with nothing after it counts as 0, since the loop below then has no digits to read. A
    // lone "0" is too short for either prefix and stays decimal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // The cap also keeps the arithmetic from wrapping: at most 2^32 + 1 is multiplied by 16, which
    // fits easily in 64 bits, however many digits follow.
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

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// still counts as ending in a number.
bool ends_in_number(std::string_view domain) {
    std::vector<std::string_view> parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Tested apart from parse_ipv4_number because "09" is all digits yet not valid octal. It must
    // still reach parse_ipv4 and be refused there, not pass as a name.
    if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    std::vector<std::string_view> parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Refusal(INVALID_IPV4);
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return Refusal(INVALID_IPV4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return Refusal(INVALID_IPV4);
    }
    // Four parts leave 8 bits for the last, two leave 24, and one leaves all 32. The held value
    // 2^32 + 1 fails even the widest of these.
    const std::size_t last_bits = 8 * (5 - numbers.size());
    if (numbers.back() >= (std::uint64_t{1} << last_bits)) return Refusal(INVALID_IPV4);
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
    // Reading past the end yields END, so the lookahead below needs no bounds checks of its own.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : END; };
    const auto fail = Refusal(INVALID_IPV6);

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        // The piece skipped here stays zero, and compress remembers the index just after it, where
        // the pieces to be moved to the end begin.
        compress = ++piece;
    }
    while (at(p) != END) {
        // Keeps the writes to address in range: eight pieces are full, yet input remains.
        if (piece == 8) return fail;
        if (at(p) == ':') {
            // The colon that ends a piece is consumed further down, so one met here is the second
            // of a "::", which may occur once.
            if (compress) return fail;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A fifth hex digit is left unread and fails the separator check below.
        while (length < 4 && hex_digit_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail;
            // The digits were read as hexadecimal, so step back and read them again as decimal.
            // The embedded IPv4 address fills two pieces, hence at most six before it.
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
                // Two decimal bytes share a piece: for 192.168 it holds 192 first, then 192 * 256
                // + 168 = 0xC0A8. The index moves on after the second and the fourth byte.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single trailing colon is an error, while in "1::" the second colon is still there
            // for the next round to take as the compression.
            if (at(p) == END) return fail;
        } else if (at(p) != END) {
            return fail;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap.
        // For "::1", compress is 1 and piece is 2, so one swap carries the 1 from index 1 to index
        // 7.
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
    // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
    // lets the earlier of two equal runs win. A best_start of 8 means no run was found.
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
            // After an earlier piece its own ':' is already written, so one more completes the
            // "::". Pieces 1, six zeros and 1 come out as "[::" only when the run starts the
            // address, here as "[1::1]".
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string digits;
        // The test for empty digits lets a zero piece print one "0"; other values come out without
        // leading zeros.
        for (unsigned v = address[i]; digits.empty() || v != 0; v >>= 4) digits.insert(digits.begin(), HEX[v & 0xF]);
        out += digits;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// No decoding, domain mapping or IPv4 detection happens here, and an empty host is accepted and
// returned empty.
std::expected<std::string, std::string> parse_opaque_host(std::u32string_view in) {
    std::string out;
    for (char32_t c : in) {
        if (is_forbidden_host(c)) return Refusal(INVALID_DOMAIN_CHARACTER);
        append_percent_encoded(c, PercentEncodeSet::c0_control, out);
    }
    return out;
}

}  // namespace

// Brackets are examined before the opaque flag, so IPv6 addresses are parsed alike for both kinds
// of scheme.
std::expected<std::string, std::string> parse_host(std::u32string_view in, bool opaque) {
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']' || in.size() < 2) return Refusal(INVALID_IPV6);
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (opaque) return parse_opaque_host(in);
    bool valid = true;
    // Percent escapes are decoded before the domain conversion, so an escaped letter or dot is
    // treated like a plain one.
    const std::u32string domain = decode_utf8(text::percent_decode(encode_utf8(in)), &valid);
    // U+FFFD is disallowed in domains, so bytes that are no UTF-8 make no domain.
    if (!valid) return Refusal(INVALID_IDN);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    if (ascii->empty()) return Refusal(EMPTY_HOST);
    // Checked on the ASCII form, so forbidden characters that decoding or mapping brought in are
    // caught as well.
    if (std::ranges::any_of(*ascii, [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); })) {
        return Refusal(INVALID_DOMAIN_CHARACTER);
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace kavra::daemon
