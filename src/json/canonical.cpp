// The canonical check of the fast path: one pass over a container's bytes that accepts
// only what the compact writer would write for the value the reader reads from them.
// It never reports a fault: whatever it does not accept goes to the exact reader. It is
// hand-written, not the reader run without building a tree, because a large daemon
// reply spends most of its time in the gateway here: it looks at each byte once, keeps
// the block masks of the kernels under its cursor, and tells the common numbers from
// their layout.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fast_float/fast_float.h>

#include "json/internal/fast_path.hpp"
#include "text/text.hpp"

namespace kavra::json::detail {

namespace {

using text::is_ascii_digit;

// Whether the escape after a backslash at s[0] is one the writer writes; its length
// (from the backslash) or 0. The writer escapes only '"', '\\' and controls: the five
// with a short form that way, the others as \u00xx with lower-case digits.
std::size_t canonical_escape(const unsigned char* s, std::size_t available) {
    if (available < 2) return 0;
    switch (s[1]) {
        case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': return 2;
        case 'u': {
            if (available < 6 || s[2] != '0' || s[3] != '0' || (s[4] != '0' && s[4] != '1')) return 0;
            const unsigned char h = s[5];
            unsigned value;
            if (h >= '0' && h <= '9') value = h - '0';
            else if (h >= 'a' && h <= 'f') value = h - 'a' + 10;
            else return 0;
            value += (s[4] - '0') * 16u;
            if (value == '\b' || value == '\t' || value == '\n' || value == '\f' || value == '\r') return 0;
            return 6;
        }
        default: return 0;
    }
}

// Finds the next byte of a kind in a text a 64-byte block at a time: the bits of the
// block under the cursor (from Read, bit k for byte k of the block) are kept, so most
// tokens end without another look at their bytes. Blocks count from the start of the
// text; the bytes past its end count as '"'. The scanner itself
// (Scanner) says which bits of the kept ones stop it (stops()), and may refuse a block
// (admit()).
template <typename Bits, Bits (*Read)(const unsigned char*), class Scanner>
class BlockScanner {
public:
    BlockScanner(const unsigned char* p, std::size_t len) : p_(p), len_(len) {}

    // The first index in [i, len) whose byte stops the scanner, or len (also when the
    // scanner refuses the bytes).
    std::size_t next(std::size_t i) {
        Scanner& scanner = static_cast<Scanner&>(*this);
        while (i < len_) {
            const std::size_t base = i & ~std::size_t{63};
            load(base);
            if (!scanner.admit(i, base)) return len_;
            const std::uint64_t bits = scanner.stops() >> (i - base);
            if (bits != 0) return std::min(i + static_cast<std::size_t>(std::countr_zero(bits)), len_);
            i = base + 64;
        }
        return len_;
    }

protected:
    // The bits of the block at `base`.
    void load(std::size_t base) {
        if (base == base_) return;
        base_ = base;
        if (len_ - base >= 64) {
            bits_ = Read(p_ + base);
            return;
        }
        unsigned char tail[64];
        std::memset(tail, '"', sizeof tail);
        std::memcpy(tail, p_ + base, len_ - base);
        bits_ = Read(tail);
    }

    const unsigned char* p_;
    std::size_t len_;
    std::size_t base_ = SIZE_MAX;  // the block whose bits are kept
    Bits bits_{};
};

// Where digits end.
class DigitScanner : public BlockScanner<std::uint64_t, non_digit_bits, DigitScanner> {
public:
    using BlockScanner::BlockScanner;

    bool admit(std::size_t, std::size_t) { return true; }
    std::uint64_t stops() const { return bits_; }
};

// Where a string ends or holds an escape or a control byte, and whether the bytes of
// multi-byte sequences it passes are well-formed UTF-8: a block that holds such bytes
// beyond what is known to be well-formed has them checked first, with the text after
// them, by valid_utf8 in windows that double from 128 bytes to
// 64 KiB and end at the start of a character. A string of many non-ASCII characters
// then costs no stop per character, and a text of small containers validates little
// more than its own bytes. A block with bytes that are not well-formed is refused.
class StringScanner : public BlockScanner<StringBits, string_bits, StringScanner> {
public:
    using BlockScanner::BlockScanner;

    bool admit(std::size_t i, std::size_t base) {
        return bits_.high == 0 || valid_to_ >= base + 64 || validate(i, base);
    }
    std::uint64_t stops() const { return bits_.escaped; }

private:
    static constexpr std::size_t FIRST_WINDOW = 128;
    static constexpr std::size_t LAST_WINDOW = 64 * 1024;

    // The non-ASCII bytes of the block at `base` from index i on are well-formed, or
    // were made known to be: validated from i (or from where validation last ended) to
    // the end of the window, which covers the block.
    [[gnu::noinline]] bool validate(std::size_t i, std::size_t base) {
        const std::size_t from = std::max(i, valid_to_);
        if ((bits_.high >> (from - base)) == 0) return true;
        std::size_t end = std::min(len_, std::max(base + 64, from + window_));
        // Moved on to the start of a character (a sequence is at most four bytes).
        for (int k = 0; k < 3 && end < len_ && (p_[end] & 0xC0) == 0x80; ++k) ++end;
        if (!valid_utf8(p_ + from, end - from)) return false;
        valid_to_ = end;
        window_ = std::min(2 * window_, LAST_WINDOW);
        return true;
    }

    std::size_t valid_to_ = 0;  // the bytes from the first validated up to here are well-formed
    std::size_t window_ = FIRST_WINDOW;
};

// What one walk reads with: where strings stop, where digits end.
struct Scanners {
    Scanners(const unsigned char* p, std::size_t len) : stops(p, len), non_digits(p, len) {}

    StringScanner stops;
    DigitScanner non_digits;
};

// The rest of canonical_string_end from its first stop at p[i] that is not the closing
// quote: escapes, and the stops after them. Kept out of line, so that the common string
// costs no call.
[[gnu::noinline]] std::size_t canonical_string_rest(Scanners& scan, const unsigned char* p, std::size_t len,
                                                    std::size_t i, bool& escaped) {
    for (;; i = scan.stops.next(i)) {
        if (i >= len) return 0;
        const unsigned char c = p[i];
        if (c == '"') return i + 1;
        if (c != '\\') return 0;  // a control byte
        const std::size_t n = canonical_escape(p + i, len - i);
        if (n == 0) return 0;
        escaped = true;
        i += n;
    }
}

// After the opening quote at p[i - 1]: the index after the closing quote, or 0. Sets
// `escaped` when the string holds an escape.
inline std::size_t canonical_string_end(Scanners& scan, const unsigned char* p, std::size_t len, std::size_t i,
                                        bool& escaped) {
    i = scan.stops.next(i);
    if (i < len && p[i] == '"') [[likely]] return i + 1;
    return canonical_string_rest(scan, p, len, i, escaped);
}

// Three-way byte order of two member names, a name before every longer name it begins.
inline int compare_names(const unsigned char* a, std::size_t a_length, const unsigned char* b, std::size_t b_length) {
    const std::size_t n = std::min(a_length, b_length);
    for (std::size_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

// The layout of a number text, as its grammar was read.
struct NumberText {
    const char* first;      // the '-' or the first digit
    const char* last;       // one past the number
    std::size_t integer;    // digits before the point (or before the exponent)
    const char* fraction;   // the first digit after the point, or null without a point
    std::size_t fraction_digits;
    bool exponent;
};

enum class Verdict { no, yes, unsure };

// The powers of ten that doubles hold exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// For a decimal text of 16 to 19 significant digits M without exponent, p of them after
// the point, that the reader reads as d: whether they are the digits the writer writes
// for d (the shortest that read back as d, and of those the nearest to d), by exact
// integer arithmetic. The writer's digits are those of T = M x 10^-p exactly when no
// decimal with one digit fewer reads as d (it is enough to try the two that bracket T)
// and T is d rounded to its own number of digits. Ties, powers of two (whose rounding
// interval is lopsided) and magnitudes outside the arithmetic are left unsure.
Verdict shortest_digits(std::uint64_t M, unsigned p, double d) {
#ifdef __SIZEOF_INT128__
    using u128 = unsigned __int128;
    static constexpr std::uint64_t POW10[20] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                                                10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
                                                100000000000ULL, 1000000000000ULL, 10000000000000ULL,
                                                100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
                                                100000000000000000ULL, 1000000000000000000ULL,
                                                10000000000000000000ULL};
    if (p > 19 || M >= (std::uint64_t{1} << 60)) return Verdict::unsure;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d) & ~(std::uint64_t{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 || fraction == 0) return Verdict::unsure;
    const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
    const int shift = 1075 - biased;  // |d| = m x 2^-shift
    if (shift <= 0 || shift > 63) return Verdict::unsure;
    // Everything scaled by 2^shift x 10^p: d is m x 10^p, a unit of the last digit of T
    // is 2^shift, half the gap between d and its neighbours is 10^p / 2.
    const u128 y = static_cast<u128>(m) * POW10[p];
    const auto distance = [&](std::uint64_t digits) {
        const u128 x = static_cast<u128>(digits) << shift;
        return x > y ? x - y : y - x;
    };
    const u128 half_unit = static_cast<u128>(1) << (shift - 1);
    const u128 t = distance(M);
    if (t == half_unit) return Verdict::unsure;
    if (t > half_unit) return Verdict::no;
    const std::uint64_t below = M - M % 10;
    for (const std::uint64_t shorter : {below, below + 10}) {
        const u128 twice = 2 * distance(shorter);
        if (twice == POW10[p]) return Verdict::unsure;
        if (twice < POW10[p]) return Verdict::no;
    }
    return Verdict::yes;
#else
    (void)M, (void)p, (void)d;
    return Verdict::unsure;
#endif
}

// Whether the number is the compact writer's text of the number the reader reads. The
// common forms are told from their layout; the rest are read and written back.
bool canonical_number(const NumberText& n) {
    const bool negative = *n.first == '-';
    const char* integer = n.first + (negative ? 1 : 0);
    if (n.fraction == nullptr && !n.exponent) {
        // An integer: a u64, or an i64 when negative; "-0" and wider values are doubles.
        const std::string_view digits(integer, n.integer);
        if (!negative) return n.integer < 20 || (n.integer == 20 && digits <= "18446744073709551615");
        if (digits == "0") return false;
        return n.integer < 19 || (n.integer == 19 && digits <= "9223372036854775808");
    }
    if (!n.exponent) {
        // A decimal fraction without exponent and with at most 15 significant digits is
        // the shortest text of its double (no two such texts read as the same double),
        // so it is canonical when it is laid out as the writer lays it out.
        const bool integer_zero = n.integer == 1 && integer[0] == '0';
        if (n.fraction_digits == 1 && n.fraction[0] == '0') {  // "ddd.0": at most 16 digits before the point
            if (integer_zero) return true;
            std::size_t significant = n.integer;
            while (significant > 0 && integer[significant - 1] == '0') --significant;
            if (n.integer <= 16 && significant <= 15) return true;
        } else if (n.fraction[n.fraction_digits - 1] == '0') {
            return false;  // a trailing zero the writer would not write
        } else {
            std::size_t significant = n.integer + n.fraction_digits;
            if (integer_zero) {
                // "0.000ddd": at most four zeros before the first significant digit.
                std::size_t zeros = 0;
                while (n.fraction[zeros] == '0') ++zeros;
                if (zeros > 4) return false;
                significant = n.fraction_digits - zeros;
            }
            if (significant <= 15) return true;
            if (significant <= 19) {
                // The digits as one integer, then read as the reader reads them.
                std::uint64_t M = 0;
                for (const char* c = integer; c != n.fraction + n.fraction_digits; ++c)
                    if (*c != '.') M = M * 10 + static_cast<unsigned>(*c - '0');
                // Its magnitude as the reader reads it: M / 10^p when both are exact
                // doubles (the quotient is then correctly rounded), else fast_float.
                double d = 0;
                if (M < (std::uint64_t{1} << 53) && n.fraction_digits < std::size(EXACT_POWERS_OF_TEN)) {
                    d = static_cast<double>(M) / EXACT_POWERS_OF_TEN[n.fraction_digits];
                } else {
                    const auto r = fast_float::from_chars(n.first, n.last, d);
                    if (r.ec != std::errc() || r.ptr != n.last) return false;
                }
                const Verdict v = shortest_digits(M, static_cast<unsigned>(n.fraction_digits), d);
                if (v != Verdict::unsure) return v == Verdict::yes;
            }
        }
    }
    // Anything else: read it as the reader does and compare with the writer's text.
    double d = 0;
    const auto r = fast_float::from_chars(n.first, n.last, d);
    if (r.ec != std::errc() || r.ptr != n.last || !std::isfinite(d) || d == 0) return false;
    char buf[32];
    const std::size_t length = format_double(d, buf);
    return std::string_view(buf, length) == std::string_view(n.first, static_cast<std::size_t>(n.last - n.first));
}

// Reads the grammar of a number at s (a '-' or a digit), up to `end`; false when it is
// not a number.
bool read_number_text(const char* s, const char* end, NumberText& n) {
    n.first = s;
    if (*s == '-') ++s;
    const char* digits = s;
    if (s == end || !is_ascii_digit(static_cast<unsigned char>(*s))) return false;
    if (*s == '0') {
        ++s;
        if (s != end && is_ascii_digit(static_cast<unsigned char>(*s))) return false;
    } else {
        while (s != end && is_ascii_digit(static_cast<unsigned char>(*s))) ++s;
    }
    n.integer = static_cast<std::size_t>(s - digits);
    n.fraction = nullptr;
    n.fraction_digits = 0;
    n.exponent = false;
    if (s != end && *s == '.') {
        n.fraction = ++s;
        while (s != end && is_ascii_digit(static_cast<unsigned char>(*s))) ++s;
        n.fraction_digits = static_cast<std::size_t>(s - n.fraction);
        if (n.fraction_digits == 0) return false;
    }
    if (s != end && (*s == 'e' || *s == 'E')) {
        n.exponent = true;
        ++s;
        if (s != end && (*s == '+' || *s == '-')) ++s;
        const char* first_exponent = s;
        while (s != end && is_ascii_digit(static_cast<unsigned char>(*s))) ++s;
        if (s == first_exponent) return false;
    }
    n.last = s;
    return true;
}

// The numbers canonical_number_end does not tell from their layout, read whole; out of
// line, so that the common ones cost no call.
[[gnu::noinline]] std::size_t canonical_number_rest(const unsigned char* p, std::size_t len, std::size_t i) {
    NumberText n;
    const char* text = reinterpret_cast<const char*>(p);
    if (!read_number_text(text + i, text + len, n) || !canonical_number(n)) return 0;
    return static_cast<std::size_t>(n.last - text);
}

// The value of the eight digits at p, in a 64-bit word on little-endian machines: pairs
// of digits, then pairs of pairs, then the two halves combined by multiplications.
inline std::uint64_t eight_digits_value(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        w -= ONES * '0';
        w = (w * 10) + (w >> 8);
        constexpr std::uint64_t LANES = 0x000000FF000000FFULL;
        return (((w & LANES) * (100 + (1000000ULL << 32))) + (((w >> 16) & LANES) * (1 + (10000ULL << 32)))) >> 32;
    } else {
        std::uint64_t value = 0;
        for (int k = 0; k < 8; ++k) value = value * 10 + (p[k] - '0');
        return value;
    }
}

// The n digits at p appended to `value` as decimal digits (19 significant digits at
// most in all).
inline std::uint64_t digits_value(const unsigned char* p, std::size_t n, std::uint64_t value) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) value = value * 100000000 + eight_digits_value(p + k);
    for (; k < n; ++k) value = value * 10 + (p[k] - '0');
    return value;
}

// A decimal fraction p[i, end) without exponent and with 16 to 19 significant digits,
// its last digit not a zero, at most four zeros after "0.": whether it is the writer's
// text of the double it reads as, by shortest_digits (as canonical_number decides it).
[[gnu::noinline]] Verdict long_decimal(const unsigned char* p, std::size_t i, std::size_t end, std::size_t integer,
                                       std::size_t integer_digits, std::size_t fraction) {
    const std::size_t fraction_digits = end - fraction;
    const std::uint64_t M = digits_value(p + fraction, fraction_digits, digits_value(p + integer, integer_digits, 0));
    double d = 0;
    if (M < (std::uint64_t{1} << 53) && fraction_digits < std::size(EXACT_POWERS_OF_TEN)) {
        d = static_cast<double>(M) / EXACT_POWERS_OF_TEN[fraction_digits];
    } else {
        const char* first = reinterpret_cast<const char*>(p + i);
        const char* last = reinterpret_cast<const char*>(p + end);
        const auto r = fast_float::from_chars(first, last, d);
        if (r.ec != std::errc() || r.ptr != last) return Verdict::unsure;
    }
    return shortest_digits(M, static_cast<unsigned>(fraction_digits), d);
}

// At the first byte of a number (a '-' or a digit): the index after it, or 0.
[[gnu::always_inline]] inline std::size_t canonical_number_end(Scanners& scan, const unsigned char* p, std::size_t len,
                                                               std::size_t i) {
    // The common forms first, read once: integers of up to 18 digits, and decimal
    // fractions of at most 15 significant digits without exponent ("12.5", "0.085").
    {
        std::size_t k = i + (p[i] == '-' ? 1 : 0);
        const std::size_t integer = k;
        k = scan.non_digits.next(k);
        const std::size_t integer_digits = k - integer;
        const bool zero = integer_digits == 1 && p[integer] == '0';
        if (integer_digits > 0 && (zero || p[integer] != '0')) {
            const unsigned char next = k < len ? p[k] : 0;
            if (next == '.') {
                const std::size_t fraction = ++k;
                k = scan.non_digits.next(k);
                std::size_t significant = zero ? 0 : integer_digits;
                std::size_t first = fraction;
                if (zero) {
                    while (first < k && p[first] == '0') ++first;
                    significant = k - first;
                } else {
                    significant += k - fraction;
                }
                const unsigned char after = k < len ? p[k] : 0;
                if (k > fraction && p[k - 1] != '0' && first - fraction <= 4 && after != 'e' && after != 'E') {
                    if (significant <= 15) return k;
                    if (significant <= 19) {
                        const Verdict v = long_decimal(p, i, k, integer, integer_digits, fraction);
                        if (v != Verdict::unsure) return v == Verdict::yes ? k : 0;
                    }
                }
            } else if (next != 'e' && next != 'E' && !zero && integer_digits <= 18) {
                return k;
            } else if (zero && next != 'e' && next != 'E' && p[i] != '-') {
                return k;
            }
        }
    }
    return canonical_number_rest(p, len, i);
}
// An open container of the walk.
struct Level {
    bool object;
    // The last member name of an object so far (no name yet: null).
    const unsigned char* name;
    std::size_t name_length;
};

// The check's walk over the grammar: it starts at a container's opening bracket and ends
// at its closing one.
class CheckWalk {
public:
    CheckWalk(const unsigned char* p, std::size_t len, int max_depth)
        : p_(p), len_(len), max_depth_(std::min(max_depth, MAX_DEPTH)), scan_(p, len) {}

    // The end of the container at p[i], or 0. The walk moves between three places: at a
    // value, at a member name, and after a value (at a comma or a closing bracket); the
    // kind of the innermost open container is kept at hand in `object`.
    std::size_t run(std::size_t i) {
        if (i >= len_ || (p_[i] != '[' && p_[i] != '{')) return 0;
        bool object = false;
    at_value:
        if (i >= len_) return 0;
        switch (p_[i]) {
            case '{':
            case '[':
                if (depth_ >= max_depth_) return 0;
                object = p_[i] == '{';
                stack_[static_cast<std::size_t>(depth_++)] = Level{object, nullptr, 0};
                ++i;
                // An empty container closes at once (a bracket of the wrong kind fails there).
                if (i < len_ && (p_[i] == '}' || p_[i] == ']')) goto after_value;
                if (object) goto at_name;
                goto at_value;
            case '"': {
                bool escaped = false;
                i = canonical_string_end(scan_, p_, len_, i + 1, escaped);
                break;
            }
            case 't': i = literal(i, "true"); break;
            case 'f': i = literal(i, "false"); break;
            case 'n': i = literal(i, "null"); break;
            default:
                if (p_[i] != '-' && !is_ascii_digit(p_[i])) return 0;
                i = canonical_number_end(scan_, p_, len_, i);
                break;
        }
        if (i == 0) return 0;
    after_value:
        if (i >= len_) return 0;
        if (p_[i] == ',') {
            ++i;
            if (object) goto at_name;
            goto at_value;
        }
        if (p_[i] != (object ? '}' : ']')) return 0;
        ++i;
        if (--depth_ == 0) return i;
        object = stack_[static_cast<std::size_t>(depth_ - 1)].object;
        goto after_value;
    at_name:
        if (i >= len_ || (i = name(i)) == 0) return 0;
        goto at_value;
    }

private:
    std::size_t literal(std::size_t i, std::string_view word) const {
        if (len_ - i < word.size() || std::memcmp(p_ + i, word.data(), word.size()) != 0) return 0;
        return i + word.size();
    }

    // In an object, at a member name: strictly after the previous one, without escapes
    // (escaped names would order by their decoded bytes); the index after its colon.
    std::size_t name(std::size_t i) {
        if (p_[i] != '"') return 0;
        const std::size_t start = i + 1;
        bool escaped = false;
        i = canonical_string_end(scan_, p_, len_, start, escaped);
        if (i == 0 || escaped) return 0;
        Level& level = stack_[static_cast<std::size_t>(depth_ - 1)];
        const std::size_t length = i - 1 - start;
        if (level.name != nullptr && compare_names(level.name, level.name_length, p_ + start, length) >= 0) return 0;
        level.name = p_ + start;
        level.name_length = length;
        if (i >= len_ || p_[i] != ':') return 0;
        return i + 1;
    }

    const unsigned char* p_;
    std::size_t len_;
    int max_depth_;
    Scanners scan_;
    std::array<Level, MAX_DEPTH + 1> stack_;
    int depth_ = 0;
};

}  // namespace

std::size_t canonical_container_end(const unsigned char* p, std::size_t len, std::size_t i, int max_depth) {
    return CheckWalk(p, len, max_depth).run(i);
}

}  // namespace kavra::json::detail
