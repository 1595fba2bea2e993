// The text of a double as the compact writer writes it: the shortest decimal digits that
// read back as the same double (and of those the nearest), laid out as "12.0", "0.5",
// "0.0001", "1e16" or "1.5e-07".
//
// The common case (a magnitude from 1e-4 to 1e15 with at most 15 significant digits, as
// in timings, scores and coordinates) is found with one multiplication and one division:
// m = round(|d| x 10^K) for the K that gives m fifteen digits; when m / 10^K is d again
// (both exact doubles, so the division is the correctly rounded value of the decimal),
// m is that decimal, the only one of at most fifteen digits that reads as d, and with
// its trailing zeros removed it is the shortest. Everything else goes through the
// standard library's shortest formatting.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "json/internal/fast_path.hpp"

namespace kavra::json::detail {

namespace {

constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
// 10^-4 to 10^15, as the reader reads their decimal texts.
constexpr double POWERS[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                             1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr std::uint64_t FIFTEEN_DIGITS = 1'000'000'000'000'000;  // 10^15

// The digits "0.d1..dn x 10^kk" laid out as the writer lays them out, at `out`; the end.
char* lay_out(bool negative, const char* digits, int n, int kk, char* out) {
    if (negative) *out++ = '-';
    auto put = [&](const char* s, int count) {
        std::memcpy(out, s, static_cast<std::size_t>(count));
        out += count;
    };
    auto zeros = [&](int count) {
        std::memset(out, '0', static_cast<std::size_t>(count));
        out += count;
    };
    if (kk >= n && kk <= 16) {
        put(digits, n);
        zeros(kk - n);
        put(".0", 2);
    } else if (kk > 0 && kk <= 16) {
        put(digits, kk);
        *out++ = '.';
        put(digits + kk, n - kk);
    } else if (kk > -5 && kk <= 0) {
        put("0.", 2);
        zeros(-kk);
        put(digits, n);
    } else {
        *out++ = digits[0];
        if (n > 1) {
            *out++ = '.';
            put(digits + 1, n - 1);
        }
        *out++ = 'e';
        out = std::to_chars(out, out + 8, kk - 1).ptr;
    }
    return out;
}

// The short decimal of a (positive, finite) when there is one: its digits without
// trailing zeros into `digits`, their count, and the power kk of "0.digits x 10^kk".
bool short_decimal(double a, char* digits, int& n, int& kk) {
    if (!(a >= 1e-4 && a < 1e15)) return false;
    // e with 10^e <= a < 10^(e+1), from the binary exponent (log10(2) is about
    // 1233 / 4096). A guess one off only sends a to the general path.
    const int binary = static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7FF) - 1023;
    int e = (binary * 1233) >> 12;
    if (e > -4 && a < POWERS[e + 4]) --e;
    if (e < 14 && a >= POWERS[e + 5]) ++e;
    const int K = 14 - e;  // 0 to 18
    const double scaled = a * POW10[K];
    auto m = static_cast<std::uint64_t>(scaled + 0.5);
    if (m == 0 || m >= FIFTEEN_DIGITS || static_cast<double>(m) / POW10[K] != a) return false;
    // Trailing zeros of the fraction off, eight, four, two and one at a time: m has at
    // most fourteen.
    int fraction = K;
    for (const auto& [zeros, power] : {std::pair{8, 100'000'000ULL}, std::pair{4, 10'000ULL}, std::pair{2, 100ULL},
                                       std::pair{1, 10ULL}}) {
        if (fraction >= zeros && m % power == 0) {
            m /= power;
            fraction -= zeros;
        }
    }
    n = static_cast<int>(std::to_chars(digits, digits + 24, m).ptr - digits);
    kk = n - fraction;
    // Trailing zeros of an integer are not digits of "0.d1..dn" either.
    while (n > 1 && digits[n - 1] == '0') --n;
    return true;
}

}  // namespace

std::size_t format_double_general(double d, char* buf) {
    char* out = buf;
    if (!std::isfinite(d)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    if (d == 0) {
        const char* zero = std::signbit(d) ? "-0.0" : "0.0";
        std::memcpy(out, zero, std::strlen(zero));
        return std::strlen(zero);
    }
    // Shortest round-trip digits in scientific form: "-d.ddde-07".
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    int n = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    ++p;  // 'e'
    int exp = 0;
    std::from_chars(*p == '+' ? p + 1 : p, r.ptr, exp);
    return static_cast<std::size_t>(lay_out(negative, digits, n, exp + 1, buf) - buf);
}

std::size_t format_double(double d, char* buf) {
    char digits[24];
    int n = 0, kk = 0;
    if (std::isfinite(d) && d != 0 && short_decimal(std::fabs(d), digits, n, kk))
        return static_cast<std::size_t>(lay_out(std::signbit(d), digits, n, kk, buf) - buf);
    return format_double_general(d, buf);
}

}  // namespace kavra::json::detail
