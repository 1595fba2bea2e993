// The canonical check of the fast path: one pass over a container's bytes that accepts
// only what the compact writer would write for the value the reader reads from them.
// It never reports a fault: whatever it does not accept goes to the exact reader. A
// large container is walked by two threads at once, each over one half (SideWalk). The
// same walk checks a text while it arrives, reading only what is in place (Horizon).
#include <algorithm>
#include <array>
#include <atomic>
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
#include <thread>
#include <vector>

#include <fast_float/fast_float.h>

#include "json/fast_path.hpp"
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
// text; the bytes past its end count as '"'. Loading a block reaches a block beyond it,
// so the bytes up to LOOKAHEAD past any index it finds may be read. The scanner itself
// (Scanner) says which bits of the kept ones stop it (stops()), and may refuse a block
// (admit()).
template <typename Bits, Bits (*Read)(const unsigned char*), class Scanner>
class BlockScanner {
public:
    BlockScanner(const unsigned char* p, std::size_t len, Horizon& horizon) : p_(p), len_(len), horizon_(horizon) {}

    // The first index in [i, len) whose byte stops the scanner, or len (also when the
    // bytes will not arrive or the scanner refuses them).
    std::size_t next(std::size_t i) {
        Scanner& scanner = static_cast<Scanner&>(*this);
        while (i < len_) {
            const std::size_t base = i & ~std::size_t{63};
            if (!load(base) || !scanner.admit(i, base)) return len_;
            const std::uint64_t bits = scanner.stops() >> (i - base);
            if (bits != 0) return std::min(i + static_cast<std::size_t>(std::countr_zero(bits)), len_);
            i = base + 64;
        }
        return len_;
    }

protected:
    // The bits of the block at `base`, unless its bytes will not arrive.
    bool load(std::size_t base) {
        if (base == base_) return true;
        if (!horizon_.reach(base + 64 + Horizon::LOOKAHEAD)) return false;
        base_ = base;
        if (len_ - base >= 64) {
            bits_ = Read(p_ + base);
            return true;
        }
        unsigned char tail[64];
        std::memset(tail, '"', sizeof tail);
        std::memcpy(tail, p_ + base, len_ - base);
        bits_ = Read(tail);
        return true;
    }

    const unsigned char* p_;
    std::size_t len_;
    Horizon& horizon_;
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
// them, by the SIMD validator (valid_utf8) in windows that double from 128 bytes to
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
    bool validate(std::size_t i, std::size_t base) {
        const std::size_t from = std::max(i, valid_to_);
        if ((bits_.high >> (from - base)) == 0) return true;
        std::size_t end = std::min({len_, horizon_.in_place(), std::max(base + 64, from + window_)});
        // Moved on to the start of a character (a sequence is at most four bytes).
        for (int k = 0; k < 3 && end < len_; ++k, ++end) {
            if (!horizon_.reach(end + 1)) return false;
            if ((p_[end] & 0xC0) != 0x80) break;
        }
        if (!valid_utf8(p_ + from, end - from)) return false;
        valid_to_ = end;
        window_ = std::min(2 * window_, LAST_WINDOW);
        return true;
    }

    std::size_t valid_to_ = 0;  // the bytes from the first validated up to here are well-formed
    std::size_t window_ = FIRST_WINDOW;
};

// What one walk reads with: how far it may read, where strings stop, where digits end.
struct Scanners {
    Scanners(const unsigned char* p, std::size_t len, Horizon horizon)
        : horizon(horizon), stops(p, len, this->horizon), non_digits(p, len, this->horizon) {}
    Scanners(const Scanners&) = delete;
    Scanners& operator=(const Scanners&) = delete;

    Horizon horizon;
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
[[gnu::noinline]] std::size_t canonical_number_rest(Scanners& scan, const unsigned char* p, std::size_t len,
                                                    std::size_t i) {
    // Every byte a number may hold (digits, '.', 'e', signs) is reached first, for a
    // text that is still arriving.
    std::size_t k = i;
    for (;;) {
        k = scan.non_digits.next(k);
        if (k >= len || (p[k] != '.' && p[k] != 'e' && p[k] != 'E' && p[k] != '+' && p[k] != '-')) break;
        ++k;
    }
    if (!scan.horizon.reach(k + 1)) return 0;
    NumberText n;
    const char* text = reinterpret_cast<const char*>(p);
    if (!read_number_text(text + i, text + len, n) || !canonical_number(n)) return 0;
    return static_cast<std::size_t>(n.last - text);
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
                if (k > fraction && p[k - 1] != '0' && significant <= 15 && first - fraction <= 4 && after != 'e' &&
                    after != 'E')
                    return k;
            } else if (next != 'e' && next != 'E' && !zero && integer_digits <= 18) {
                return k;
            } else if (zero && next != 'e' && next != 'E' && p[i] != '-') {
                return k;
            }
        }
    }
    return canonical_number_rest(scan, p, len, i);
}
struct Level {
    bool object;
    // The last member name of an object so far (no name yet: null).
    const unsigned char* name;
    std::size_t name_length;
};

// A container around the comma where a side walk starts, which that walk saw close but
// not open (innermost first).
struct OuterFrame {
    bool object;
    // An object's first member name after the comma (none: null): it must come after the
    // last name before the comma.
    const unsigned char* first_name;
    std::size_t first_name_length;
    std::size_t end;  // the index after its closing bracket
    int peak;         // the deepest nesting while it was the outermost, itself counted as 1
};

// The second half of a large container, checked on a thread of its own from a comma in
// its middle while the caller checks the first half. The side walk does not know the
// containers it starts in: it learns each one's kind from what follows the comma or from
// its closing bracket, and keeps going through the containers around them until the text
// ends, a fault or `stop`. The caller, on reaching that comma itself, holds the stack the
// side walk lacked: when it matches what the side walk saw, the check of the second half
// is the side walk's. The thread itself finds its comma, the first after `origin` that
// follows a closing bracket, so that in a text still arriving it waits for those bytes
// and the caller does not.
class SideWalk {
public:
    // No comma to start from (or no thread to be had): the caller checks alone.
    static constexpr std::size_t NONE = SIZE_MAX;

    // It records a split point every `points_every` bytes (SIZE_MAX: none), its depth
    // counted from the comma it starts at.
    SideWalk(const unsigned char* p, std::size_t len, std::size_t origin, const Arrival* arrival,
             std::size_t* side_start, std::size_t points_every)
        : arrival_(arrival), points_every_(points_every) {
        try {
            thread_ = std::thread([this, p, len, origin, side_start] {
                const std::size_t start = find_start(p, len, origin);
                if (side_start != nullptr && start != NONE) *side_start = start;
                start_.store(start, std::memory_order_release);
                start_.notify_all();
                if (start != NONE) walk(p, len, start);
            });
        } catch (const std::system_error&) {
            start_.store(NONE, std::memory_order_relaxed);
        }
    }
    SideWalk(const SideWalk&) = delete;
    SideWalk& operator=(const SideWalk&) = delete;
    ~SideWalk() { abandon(); }

    // The index after the comma where the walk starts, or NONE; waits until it is found.
    std::size_t start() const {
        std::size_t start = start_.load(std::memory_order_acquire);
        while (start == UNKNOWN) {
            start_.wait(UNKNOWN, std::memory_order_acquire);
            start = start_.load(std::memory_order_acquire);
        }
        return start;
    }

    void abandon() {
        stop_.store(true, std::memory_order_relaxed);
        if (arrival_ != nullptr) arrival_->wake();
        finish();
    }

    // Once verdict has been asked: the split points, their depths relative to the comma.
    const std::vector<SplitPoint>& points() const { return points_; }

    // At the comma before start(), with the caller's open containers (the innermost last):
    // the end of the outermost of them, or 0 when the text from the comma is not canonical
    // under them.
    std::size_t verdict(const Level* stack, int depth, int max_depth) {
        finish();
        for (int k = 1; k <= depth; ++k) {
            if (static_cast<std::size_t>(k) > frames_.size()) return 0;  // a fault before it closed
            const OuterFrame& f = frames_[static_cast<std::size_t>(k - 1)];
            const Level& level = stack[depth - k];
            if (f.object != level.object) return 0;
            if (f.object && f.first_name != nullptr &&
                compare_names(level.name, level.name_length, f.first_name, f.first_name_length) >= 0)
                return 0;
            if (depth - k + f.peak > max_depth) return 0;
        }
        return frames_[static_cast<std::size_t>(depth - 1)].end;
    }

private:
    static constexpr std::size_t UNKNOWN = SIZE_MAX - 1;

    void finish() {
        if (thread_.joinable()) thread_.join();
    }

    // The index after the first comma from `origin` on that follows a closing bracket, or
    // NONE; the text is searched as it arrives.
    std::size_t find_start(const unsigned char* p, std::size_t len, std::size_t origin) {
        constexpr std::size_t STRETCH = 64 * 1024;  // searched per wait
        Horizon horizon(arrival_, &stop_);
        for (std::size_t at = origin; at < len;) {
            const std::size_t end = std::min(len, at + STRETCH);
            if (!horizon.reach(end)) return NONE;
            const void* comma = std::memchr(p + at, ',', end - at);
            if (comma == nullptr) {
                at = end;
                continue;
            }
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(comma) - p) + 1;
            if (p[at - 2] == '}' || p[at - 2] == ']') return at;
        }
        return NONE;
    }

    void walk(const unsigned char* p, std::size_t len, std::size_t start);

    const Arrival* arrival_;
    const std::size_t points_every_;
    std::atomic<std::size_t> start_{UNKNOWN};
    std::vector<OuterFrame> frames_;
    std::vector<SplitPoint> points_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a walk does at some of its commas: record a split point every so many bytes,
// and in the caller's walk, split the check. When its walk has covered `split.after`
// bytes of one container at a comma, a side walk takes the second half of what is left
// of the text (when that is at least split.remaining), from a comma after a closing
// bracket.
class Splitter {
public:
    Splitter(const unsigned char* p, std::size_t len, std::size_t i, CheckSplit split, const Arrival* arrival)
        : p_(p),
          len_(len),
          split_(split),
          arrival_(arrival),
          split_next_(i >= len || split.after > len - i ? SIZE_MAX : i + split.after),
          record_next_(split.points == nullptr || split.points_every > len - std::min(i, len) ? SIZE_MAX
                                                                                             : i + split.points_every) {}

    // The first comma index at which at_comma has something to do.
    std::size_t next() const { return std::min(split_next_, record_next_); }

    // At a comma at index i >= next(), with `depth` containers open on the walk's stack
    // and `at_depth` the depth it records there: the container's end or 0 once the side
    // walk has decided it; otherwise nothing, and the walk goes on.
    std::optional<std::size_t> at_comma(std::size_t i, const Level* stack, int depth, int at_depth, int max_depth) {
        if (i >= record_next_) {
            split_.points->push_back({i, at_depth});
            record_next_ = i + split_.points_every;
        }
        if (i < split_next_) return std::nullopt;
        split_next_ = SIZE_MAX;
        if (!side_) {
            const std::size_t left = len_ - i;
            if (left < split_.remaining) return std::nullopt;
            // No comma before this one can be the side walk's.
            split_next_ = i + left / 2;
            side_.emplace(p_, len_, split_next_, arrival_, split_.side_start,
                          split_.points != nullptr ? split_.points_every : SIZE_MAX);
            return std::nullopt;
        }
        const std::size_t start = side_->start();
        if (start == SideWalk::NONE) return std::nullopt;
        if (i + 1 < start) {
            split_next_ = start - 1;
            return std::nullopt;
        }
        if (i + 1 == start) {
            const std::size_t end = side_->verdict(stack, depth, max_depth);
            // The side walk's points lie below the caller's depth here.
            if (end != 0 && split_.points != nullptr) {
                for (const SplitPoint& point : side_->points()) {
                    if (point.at >= end) break;
                    split_.points->push_back({point.at, depth + point.depth});
                }
            }
            return end;
        }
        side_->abandon();  // the comma lay inside a string: the caller goes on alone
        return std::nullopt;
    }

private:
    const unsigned char* p_;
    std::size_t len_;
    CheckSplit split_;
    const Arrival* arrival_;
    std::size_t split_next_;
    std::size_t record_next_;
    std::optional<SideWalk> side_;
};

}  // namespace

bool number_is_canonical(const char* first, const char* last) {
    NumberText n;
    return read_number_text(first, last, n) && n.last == last && canonical_number(n);
}

namespace {

// How many commas a walk with a stop flag passes between looks at it.
constexpr unsigned STOP_CHECK_INTERVAL = 1024;

// The check's walk over the grammar, as a state machine. The caller's walk (Side false)
// starts at a container's opening bracket and ends at its closing one, handing a
// container's second half to a side walk when it is large. The side walk (Side true)
// starts after a comma inside containers it does not know: stack[0] stands for the one
// it is in, of a kind the text tells right after the comma, and when it closes, the next
// one around takes its place, its kind told by what follows.
//
// Either walk may read a text that is still arriving (`arrival` not null): it reaches
// LOOKAHEAD bytes past each token before it looks at it, and the scanners reach what
// they load. A walk with a stop flag gives 0 soon after it is set.
template <bool Side>
std::size_t walk_check(const unsigned char* p, std::size_t len, std::size_t i, int max_depth, CheckSplit split,
                       std::vector<OuterFrame>* frames, const std::atomic<bool>* stop, const Arrival* arrival) {
    std::array<Level, MAX_DEPTH + 1> stack;
    Scanners scan(p, len, arrival != nullptr ? Horizon(arrival, stop) : Horizon());
    int depth = 0;
    bool in_object = false;  // the innermost open container is an object
    if (max_depth > MAX_DEPTH) max_depth = MAX_DEPTH;
    // A side walk records split points, but does not split.
    Splitter splitter(p, len, i, Side ? CheckSplit{SIZE_MAX, SIZE_MAX, nullptr, split.points, split.points_every} : split,
                      arrival);
    [[maybe_unused]] OuterFrame outer{false, nullptr, 0, 0, 1};
    unsigned until_stop_check = STOP_CHECK_INTERVAL;
    if (Side) {  // not constexpr: the label below is then used by both walks
        stack[0] = Level{false, nullptr, 0};
        depth = 1;
        goto after_comma_in_unknown;
    }
    if (!scan.horizon.reach(i + Horizon::LOOKAHEAD)) return 0;
    if (i >= len || (p[i] != '[' && p[i] != '{')) return 0;
    // At the start of a value.
value:
    if (i >= len || !scan.horizon.reach(i + Horizon::LOOKAHEAD)) return 0;
    switch (p[i]) {
        case '{':
        case '[':
            if (depth >= max_depth) return 0;
            in_object = p[i] == '{';
            stack[static_cast<std::size_t>(depth++)] = Level{in_object, nullptr, 0};
            if constexpr (Side) {
                if (depth > outer.peak) outer.peak = depth;
            }
            ++i;
            if (i < len && (p[i] == '}' || p[i] == ']')) goto close;
            if (in_object) goto name;
            goto value;
        case '"': {
            bool escaped = false;
            i = canonical_string_end(scan, p, len, i + 1, escaped);
            if (i == 0) return 0;
            goto after;
        }
        case 't':
            if (len - i < 4 || std::memcmp(p + i, "true", 4) != 0) return 0;
            i += 4;
            goto after;
        case 'f':
            if (len - i < 5 || std::memcmp(p + i, "false", 5) != 0) return 0;
            i += 5;
            goto after;
        case 'n':
            if (len - i < 4 || std::memcmp(p + i, "null", 4) != 0) return 0;
            i += 4;
            goto after;
        default:
            if (p[i] != '-' && !is_ascii_digit(p[i])) return 0;
            i = canonical_number_end(scan, p, len, i);
            if (i == 0) return 0;
            goto after;
    }
    // In an object, at a member name: strictly after the previous one, without escapes
    // (escaped names would order by their decoded bytes).
name:
    {
        if (i >= len || !scan.horizon.reach(i + Horizon::LOOKAHEAD) || p[i] != '"') return 0;
        const std::size_t start = i + 1;
        bool escaped = false;
        i = canonical_string_end(scan, p, len, start, escaped);
        if (i == 0 || escaped) return 0;
        Level& level = stack[static_cast<std::size_t>(depth - 1)];
        const std::size_t length = i - 1 - start;
        if (level.name != nullptr) {
            if (compare_names(level.name, level.name_length, p + start, length) >= 0) return 0;
        } else if (Side && depth == 1) {
            outer.first_name = p + start;
            outer.first_name_length = length;
        }
        level.name = p + start;
        level.name_length = length;
        if (i >= len || p[i] != ':') return 0;
        ++i;
        goto value;
    }
    // After a value: a comma or the end of the container.
after:
    if (i >= len || !scan.horizon.reach(i + Horizon::LOOKAHEAD)) return 0;
    if (p[i] == ',') {
        if (i >= splitter.next()) {
            // A side walk's depth counts from the comma it started at: its stack starts
            // there, and each outer container it has seen close is one level less.
            const int at_depth = Side ? depth - 1 - static_cast<int>(frames->size()) : depth;
            if (const auto end = splitter.at_comma(i, stack.data(), depth, at_depth, max_depth)) return *end;
        }
        // Whoever waits for the walk may have stopped waiting: look every so many values.
        if (stop != nullptr && --until_stop_check == 0) {
            if (stop->load(std::memory_order_relaxed)) return 0;
            until_stop_check = STOP_CHECK_INTERVAL;
        }
        ++i;
        if (in_object) goto name;
        goto value;
    }
close:
    if (p[i] != (in_object ? '}' : ']')) return 0;
    ++i;
    if (--depth == 0) {
        if constexpr (!Side) {
            return i;
        } else {
            // The container the walk started in has closed: the one around it is next.
            outer.object = in_object;
            outer.end = i;
            frames->push_back(outer);
            outer = OuterFrame{false, nullptr, 0, 0, 1};
            stack[0] = Level{false, nullptr, 0};
            depth = 1;
            // After a value in it: a comma, or its closing bracket, which tells its kind.
            if (i >= len || !scan.horizon.reach(i + Horizon::LOOKAHEAD)) return 0;
            if (p[i] == ',') {
                ++i;
                goto after_comma_in_unknown;
            }
            if (p[i] != '}' && p[i] != ']') return 0;
            in_object = stack[0].object = p[i] == '}';
            goto close;
        }
    }
    in_object = stack[static_cast<std::size_t>(depth - 1)].object;
    goto after;
    // The side walk, after a comma in a container of a kind not yet known: a string
    // followed by a colon is a member name, anything else an element.
after_comma_in_unknown:
    if constexpr (Side) {
        if (i >= len || !scan.horizon.reach(i + Horizon::LOOKAHEAD)) return 0;
        bool object = false;
        if (p[i] == '"') {
            bool escaped = false;
            const std::size_t end = canonical_string_end(scan, p, len, i + 1, escaped);
            if (end == 0) return 0;
            object = end < len && p[end] == ':';
        }
        in_object = stack[0].object = object;
        if (in_object) goto name;
        goto value;
    }
    return 0;
}

void SideWalk::walk(const unsigned char* p, std::size_t len, std::size_t start) {
    const CheckSplit split{SIZE_MAX, SIZE_MAX, nullptr, points_every_ == SIZE_MAX ? nullptr : &points_, points_every_};
    walk_check<true>(p, len, start, MAX_DEPTH, split, &frames_, &stop_, arrival_);
}

}  // namespace

std::size_t canonical_container_end(const unsigned char* p, std::size_t len, std::size_t i, int max_depth,
                                    CheckSplit split) {
    return walk_check<false>(p, len, i, max_depth, split, nullptr, nullptr, nullptr);
}

std::size_t canonical_container_end(const unsigned char* p, std::size_t len, std::size_t i, int max_depth,
                                    CheckSplit split, const Arrival& arrival, const std::atomic<bool>& stop) {
    return walk_check<false>(p, len, i, max_depth, split, nullptr, &stop, &arrival);
}

}  // namespace kavra::json::detail
