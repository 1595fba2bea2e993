// The JSON reader: one recursive-descent pass over the bytes, nesting bounded by
// MAX_DEPTH. Fault positions follow one rule: a fault found on a byte already consumed
// is reported at the index after it ("error"), a fault found by looking at the next byte
// is reported one past that byte, or at the end of input ("peek error"). Lines count
// from 1; columns count the bytes since the last line feed.
#include <array>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

#include <fast_float/fast_float.h>

#include "json/internal/fast_path.hpp"
#include "json/internal/reader_faults.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "json/large_text.hpp"
#include "text/text.hpp"

namespace kavra::json {

namespace {

using text::is_ascii_digit;
using detail::Fault;
using detail::describe;

class Reader {
public:
    Reader(std::string_view text, int built_levels, bool fast, std::shared_ptr<const void> owner = {})
        : p_(reinterpret_cast<const unsigned char*>(text.data())),
          len_(text.size()),
          built_levels_(built_levels),
          fast_(fast),
          owner_(std::move(owner)) {}

    std::expected<Value, std::string> parse_document(std::vector<Member>* top_members, bool* top_is_object) {
        Value v;
        bool ok;
        skip_whitespace();
        if (top_members && i_ < len_ && p_[i_] == '{') {
            *top_is_object = true;
            ok = parse_object_members();
            if (ok) std::ranges::move(members_, std::back_inserter(*top_members));
        } else {
            ok = parse_value(v);
        }
        if (ok) {
            skip_whitespace();
            if (i_ < len_) ok = peek_error(Fault::TrailingCharacters);
        }
        if (!ok) return std::unexpected(std::move(error_));
        return v;
    }

private:
    const unsigned char* p_;
    std::size_t len_;
    std::size_t i_ = 0;
    const int built_levels_;
    const bool fast_;  // containers kept as text are copied when already canonical
    // What keeps the text alive, when it is held shared: large canonical fragments are
    // views into it.
    const std::shared_ptr<const void> owner_;
    int remaining_depth_ = MAX_DEPTH + 1;
    std::string error_;
    // Elements and members of the containers being read, innermost last: each
    // container's values are moved once into an exactly sized vector when it closes.
    std::vector<Value> values_;
    std::vector<Member> members_;
    // Members of the objects being transcoded to text, innermost last: the name and
    // where its `"name":value` text stands in the output.
    struct TextMember {
        std::string name;
        std::size_t begin, end;
    };
    std::vector<TextMember> text_members_;
    std::string scratch_;  // a string's decoded bytes while transcoding

    std::string_view input() const { return {reinterpret_cast<const char*>(p_), len_}; }

    // The nesting level of a container just entered (its depth already counted).
    int level() const { return MAX_DEPTH + 1 - remaining_depth_; }

    // ---- faults ----

    bool fail_at(Fault f, std::size_t index) {
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < index; ++k) {
            if (p_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        error_.assign(describe(f));
        error_.append(" at line ");
        error_.append(std::to_string(line));
        error_.append(" column ");
        error_.append(std::to_string(index - line_start));
        return false;
    }
    // A fault on a byte already consumed.
    bool error(Fault f) { return fail_at(f, i_); }
    // A fault seen on the next byte, not yet consumed.
    bool peek_error(Fault f) { return fail_at(f, i_ + 1 < len_ ? i_ + 1 : len_); }

    // ---- bytes ----

    bool at_end() const { return i_ >= len_; }
    // The next byte, or 0 at the end (0 is never valid where this is used).
    unsigned char peek_or_null() const { return i_ < len_ ? p_[i_] : 0; }

    void skip_whitespace() {
        while (i_ < len_) {
            unsigned char c = p_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++i_;
        }
    }

    // ---- values ----

    bool parse_value(Value& out) {
        skip_whitespace();
        if (at_end()) return peek_error(Fault::EofValue);
        switch (p_[i_]) {
            case 'n':
                ++i_;
                if (!parse_ident("ull")) return false;
                out = Value(nullptr);
                return true;
            case 't':
                ++i_;
                if (!parse_ident("rue")) return false;
                out = Value(true);
                return true;
            case 'f':
                ++i_;
                if (!parse_ident("alse")) return false;
                out = Value(false);
                return true;
            case '-':
                ++i_;
                return parse_number(false, out);
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                return parse_number(true, out);
            case '"': {
                ++i_;
                std::string s;
                if (!parse_string(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case '[': {
                if (level() + 1 > built_levels_) return parse_raw(out);
                if (--remaining_depth_ == 0) return peek_error(Fault::RecursionLimit);
                ++i_;
                const std::size_t base = values_.size();
                if (!parse_array_elements()) return false;
                ++remaining_depth_;
                out = Value(Array(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                                  std::make_move_iterator(values_.end())));
                values_.resize(base);
                return true;
            }
            case '{': {
                if (level() + 1 > built_levels_) return parse_raw(out);
                const std::size_t base = members_.size();
                if (!parse_object_members()) return false;
                out = Value(Object::from_members(std::span<Member>(members_).subspan(base)));
                members_.resize(base);
                return true;
            }
            default:
                return peek_error(Fault::ExpectedValue);
        }
    }

    bool parse_ident(const char* rest) {
        for (; *rest; ++rest) {
            if (at_end()) return error(Fault::EofValue);
            if (p_[i_++] != static_cast<unsigned char>(*rest)) return error(Fault::ExpectedIdent);
        }
        return true;
    }

    // After '[': the elements up to and including ']'. `element(first)` reads one
    // element; the grammar and its faults are the same for trees and for text.
    template <class Element>
    bool read_array(Element&& element) {
        bool first = true;
        for (;;) {
            skip_whitespace();
            if (at_end()) return peek_error(Fault::EofList);
            unsigned char c = p_[i_];
            if (c == ']') {
                ++i_;
                return true;
            }
            if (!first) {
                if (c != ',') return peek_error(Fault::ExpectedListCommaOrEnd);
                ++i_;
                skip_whitespace();
                if (at_end()) return peek_error(Fault::EofValue);
                if (p_[i_] == ']') return peek_error(Fault::TrailingComma);
            }
            if (!element(first)) return false;
            first = false;
        }
    }

    // At '{': the members up to and including '}'. `member(name, first)` reads the
    // value after the colon.
    template <class MemberValue>
    bool read_object(MemberValue&& member) {
        if (--remaining_depth_ == 0) return peek_error(Fault::RecursionLimit);
        ++i_;
        bool first = true;
        for (;;) {
            skip_whitespace();
            if (at_end()) return peek_error(Fault::EofObject);
            unsigned char c = p_[i_];
            if (c == '}') {
                ++i_;
                ++remaining_depth_;
                return true;
            }
            if (!first) {
                if (c != ',') return peek_error(Fault::ExpectedObjectCommaOrEnd);
                ++i_;
                skip_whitespace();
                if (at_end()) return peek_error(Fault::EofValue);
                c = p_[i_];
            }
            if (c != '"') return peek_error(c == '}' ? Fault::TrailingComma : Fault::KeyMustBeString);
            ++i_;
            std::string name;
            if (!parse_string(name)) return false;
            skip_whitespace();
            if (at_end()) return peek_error(Fault::EofObject);
            if (p_[i_] != ':') return peek_error(Fault::ExpectedColon);
            ++i_;
            if (!member(std::move(name), first)) return false;
            first = false;
        }
    }

    // After '[': the elements, pushed onto values_.
    bool parse_array_elements() {
        return read_array([&](bool) {
            Value element;
            if (!parse_value(element)) return false;
            values_.push_back(std::move(element));
            return true;
        });
    }

    // At '{': the members, pushed onto members_ in input order.
    bool parse_object_members() {
        return read_object([&](std::string name, bool) {
            Member m{std::move(name), Value()};
            if (!parse_value(m.value)) return false;
            members_.push_back(std::move(m));
            return true;
        });
    }

    // ---- containers kept as canonical text ----

    bool parse_raw(Value& out) {
        if (fast_) {
            // Opening more than remaining_depth_ - 1 levels here is a fault.
            const int max_depth = remaining_depth_ - 1;
            const std::size_t end = detail::canonical_container_end(p_, len_, i_, max_depth);
            if (end != 0) {
                const std::size_t start = i_;
                const std::string_view text = input().substr(start, end - start);
                i_ = end;
                if (owner_ && text.size() >= SHARED_FRAGMENT_BYTES) {
                    out = Value(Fragment(owner_, text));
                } else {
                    std::string copy;
                    reserve_text(copy, text.size());
                    copy.append(text);
                    out = Value(Fragment(std::move(copy)));
                }
                return true;
            }
        }
        // Not canonical: read and written back. The text grows as it is written (a
        // daemon's large replies are nearly always canonical, and take the path above).
        std::string text;
        if (!transcode_value(text)) return false;
        out = Value(Fragment(std::move(text)));
        return true;
    }

    // Writes the canonical compact text of the next value; containers are read by the
    // same read_array and read_object as trees are.
    bool transcode_value(std::string& out) {
        skip_whitespace();
        if (at_end()) return peek_error(Fault::EofValue);
        if (p_[i_] == '[') {
            if (--remaining_depth_ == 0) return peek_error(Fault::RecursionLimit);
            ++i_;
            if (!transcode_array_elements(out)) return false;
            ++remaining_depth_;
            return true;
        }
        if (p_[i_] == '{') return transcode_object_members(out);
        // Scalars: most are already in canonical form and are copied as they stand.
        const std::size_t start = i_;
        if (p_[i_] == '"') {
            ++i_;
            scratch_.clear();
            if (!parse_string(scratch_)) return false;
            // Unchanged length: no escape was read, so the text is its own canonical form.
            if (scratch_.size() == i_ - start - 2) out.append(reinterpret_cast<const char*>(p_ + start), i_ - start);
            else write_string(scratch_, out);
            return true;
        }
        Value scalar;
        if (!parse_value(scalar)) return false;
        std::string_view text(reinterpret_cast<const char*>(p_ + start), i_ - start);
        if (scalar.is_number() && number_text_is_canonical(text, scalar)) out.append(text);
        else write_compact(scalar, out);
        return true;
    }

    // Whether a number's text is what the writer would write for the value read from
    // it. Integers are. A decimal fraction without exponent is when it has at most 15
    // significant digits (so no shorter text reads as the same double), no trailing
    // zero, and a magnitude the writer shows without exponent.
    static bool number_text_is_canonical(std::string_view text, const Value& number) {
        if (!number.is_double()) return true;
        if (text.starts_with('-')) text.remove_prefix(1);
        std::size_t point = text.find('.');
        if (point == std::string_view::npos || text.find_first_of("eE") != std::string_view::npos) return false;
        if (text.back() == '0') return false;
        std::size_t significant;
        if (text[0] == '0') {  // 0.000ddd: at most four zeros before the first digit
            std::size_t first = text.find_first_not_of('0', point + 1);
            if (first - (point + 1) > 4) return false;
            significant = text.size() - first;
        } else {
            significant = text.size() - 1;
        }
        return significant <= 15;
    }

    bool transcode_array_elements(std::string& out) {
        out.push_back('[');
        bool ok = read_array([&](bool first) {
            if (!first) out.push_back(',');
            return transcode_value(out);
        });
        out.push_back(']');
        return ok;
    }

    bool transcode_object_members(std::string& out) {
        const std::size_t open = out.size();
        out.push_back('{');
        const std::size_t base = text_members_.size();
        bool sorted = true;  // strictly ascending names so far
        bool ok = read_object([&](std::string name, bool first) {
            if (!first) {
                out.push_back(',');
                sorted = sorted && text_members_.back().name < name;
            }
            const std::size_t begin = out.size();
            write_string(name, out);
            out.push_back(':');
            if (!transcode_value(out)) return false;
            text_members_.push_back(TextMember{std::move(name), begin, out.size()});
            return true;
        });
        if (ok && !sorted) sort_text_members(out, open + 1, base);
        text_members_.resize(base);
        out.push_back('}');
        return ok;
    }

    // Rewrites the members written from `from` on in name order, keeping the last of
    // a repeated name.
    void sort_text_members(std::string& out, std::size_t from, std::size_t base) {
        std::string written = out.substr(from);
        out.resize(from);
        std::span<TextMember> members = std::span<TextMember>(text_members_).subspan(base);
        std::vector<std::uint32_t> order(members.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return members[a].name < members[b].name; });
        bool first = true;
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k + 1 < order.size() && members[order[k + 1]].name == members[order[k]].name) continue;
            const TextMember& m = members[order[k]];
            if (!first) out.push_back(',');
            first = false;
            out.append(written, m.begin - from, m.end - m.begin);
        }
    }

    // ---- strings ----

    // Advances over plain ASCII string bytes.
    void skip_plain_string_bytes() { i_ = detail::skip_plain(p_, i_, len_); }

    // After the opening '"': the string's bytes up to and including the closing '"'.
    bool parse_string(std::string& out) {
        std::size_t run = i_;
        for (;;) {
            skip_plain_string_bytes();
            if (at_end()) return error(Fault::EofString);
            unsigned char c = p_[i_];
            if (c == '"') {
                out.append(reinterpret_cast<const char*>(p_ + run), i_ - run);
                ++i_;
                return true;
            }
            if (c >= 0x80) {
                const text::Utf8Sequence sequence = text::decode_utf8_at(input(), i_);
                if (!sequence.valid) {
                    ++i_;
                    return error(Fault::InvalidUnicode);
                }
                i_ += sequence.length;
                continue;
            }
            if (c == '\\') {
                out.append(reinterpret_cast<const char*>(p_ + run), i_ - run);
                ++i_;
                if (!parse_escape(out)) return false;
                run = i_;
                continue;
            }
            ++i_;
            return error(Fault::ControlCharacter);
        }
    }

    // After the backslash.
    bool parse_escape(std::string& out) {
        if (at_end()) return error(Fault::EofString);
        unsigned char c = p_[i_++];
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': return parse_unicode_escape(out);
            default: return error(Fault::InvalidEscape);
        }
    }

    bool decode_hex_escape(std::uint32_t& n) {
        if (len_ - i_ < 4) {
            i_ = len_;
            return error(Fault::EofString);
        }
        n = 0;
        for (int k = 0; k < 4; ++k) {
            int h = text::hex_digit_value(p_[i_]);
            ++i_;
            if (h < 0) return error(Fault::InvalidEscape);
            n = (n << 4) | static_cast<std::uint32_t>(h);
        }
        return true;
    }

    // After "\u".
    bool parse_unicode_escape(std::string& out) {
        std::uint32_t n = 0;
        if (!decode_hex_escape(n)) return false;
        if (n >= 0xDC00 && n <= 0xDFFF) return error(Fault::LoneLeadingSurrogate);
        if (n < 0xD800 || n > 0xDBFF) {
            text::append_utf8(n, out);
            return true;
        }
        // A leading surrogate: "\uDC00".."\uDFFF" must follow.
        if (at_end()) return error(Fault::EofString);
        if (p_[i_++] != '\\') return error(Fault::UnexpectedEndOfHexEscape);
        if (at_end()) return error(Fault::EofString);
        if (p_[i_++] != 'u') return error(Fault::UnexpectedEndOfHexEscape);
        std::uint32_t n2 = 0;
        if (!decode_hex_escape(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Fault::LoneLeadingSurrogate);
        text::append_utf8((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
        return true;
    }

    // ---- numbers ----

    // After an optional '-', at the first digit.
    bool parse_number(bool positive, Value& out) {
        const std::size_t start = positive ? i_ : i_ - 1;
        if (at_end()) return error(Fault::EofValue);
        unsigned char c = p_[i_++];
        std::uint64_t significand = 0;
        bool integer_overflow = false;
        bool nonzero_digit = false;
        if (c == '0') {
            if (is_ascii_digit(peek_or_null())) return peek_error(Fault::InvalidNumber);
        } else if (c >= '1' && c <= '9') {
            significand = c - '0';
            nonzero_digit = true;
            while (is_ascii_digit(peek_or_null())) {
                unsigned digit = p_[i_] - '0';
                if (!integer_overflow &&
                    (significand > UINT64_MAX / 10 || (significand == UINT64_MAX / 10 && digit > UINT64_MAX % 10)))
                    integer_overflow = true;
                if (!integer_overflow) significand = significand * 10 + digit;
                ++i_;
            }
        } else {
            return error(Fault::InvalidNumber);
        }

        bool is_float = integer_overflow;
        unsigned char next = peek_or_null();
        if (next == '.') {
            is_float = true;
            ++i_;
            std::size_t first_fraction_digit = i_;
            while (is_ascii_digit(peek_or_null())) {
                if (p_[i_] != '0') nonzero_digit = true;
                ++i_;
            }
            if (i_ == first_fraction_digit)
                return peek_error(at_end() ? Fault::EofValue : Fault::InvalidNumber);
            next = peek_or_null();
        }
        if (next == 'e' || next == 'E') {
            is_float = true;
            ++i_;
            bool positive_exp = true;
            if (peek_or_null() == '+') {
                ++i_;
            } else if (peek_or_null() == '-') {
                positive_exp = false;
                ++i_;
            }
            if (at_end()) return error(Fault::EofValue);
            if (!is_ascii_digit(p_[i_++])) return error(Fault::InvalidNumber);
            std::int32_t exp = p_[i_ - 1] - '0';
            while (is_ascii_digit(peek_or_null())) {
                int digit = p_[i_++] - '0';
                if (exp > INT32_MAX / 10 || (exp == INT32_MAX / 10 && digit > INT32_MAX % 10)) {
                    // The exponent does not fit: a huge value is out of range, a tiny one is zero.
                    if (nonzero_digit && positive_exp) return error(Fault::NumberOutOfRange);
                    while (is_ascii_digit(peek_or_null())) ++i_;
                    out = Value(positive ? 0.0 : -0.0);
                    return true;
                }
                exp = exp * 10 + digit;
            }
        }

        if (!is_float) {
            if (positive) {
                out = Value(significand);
            } else if (significand == 0) {
                out = Value(-0.0);
            } else if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                out = Value(static_cast<std::int64_t>(0 - significand));
            } else {
                out = Value(-static_cast<double>(significand));
            }
            return true;
        }
        return finish_double(start, nonzero_digit, positive, out);
    }

    // The number text [start, i_) converted to the nearest double.
    bool finish_double(std::size_t start, bool nonzero_digit, bool positive, Value& out) {
        if (!nonzero_digit) {
            out = Value(positive ? 0.0 : -0.0);
            return true;
        }
        const char* first = reinterpret_cast<const char*>(p_ + start);
        const char* last = reinterpret_cast<const char*>(p_ + i_);
        double d = 0;
        // fast_float rounds correctly, like the standard from_chars it underlies, and
        // builds with every standard library (libc++ has no floating-point from_chars).
        auto r = fast_float::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            if (magnitude_is_large(first, last)) return error(Fault::NumberOutOfRange);
            d = positive ? 0.0 : -0.0;
        } else if (r.ec != std::errc() || r.ptr != last) {
            return error(Fault::InvalidNumber);  // cannot happen: the grammar was checked
        } else if (std::isinf(d)) {
            return error(Fault::NumberOutOfRange);
        }
        out = Value(d);
        return true;
    }

    // Whether a number text that does not fit a double is too large (rather than too
    // small): the decimal exponent of its first significant digit is positive.
    static bool magnitude_is_large(const char* p, const char* end) {
        if (*p == '-') ++p;
        long long position = 0;  // decimal exponent of the digit at p, relative to the point
        const char* q = p;
        while (q != end && is_ascii_digit(static_cast<unsigned char>(*q))) ++q;
        position = q - p;  // digits before the point
        long long first_significant = LLONG_MIN;
        long long k = position;
        for (const char* s = p; s != end && *s != 'e' && *s != 'E'; ++s) {
            if (*s == '.') continue;
            --k;
            if (*s != '0') {
                first_significant = k + 1;
                break;
            }
        }
        const char* e = p;
        while (e != end && *e != 'e' && *e != 'E') ++e;
        long long exp = 0;
        if (e != end) {
            ++e;
            bool neg = *e == '-';
            if (*e == '+' || *e == '-') ++e;
            for (; e != end; ++e) exp = std::min<long long>(exp * 10 + (*e - '0'), 1'000'000'000'000LL);
            if (neg) exp = -exp;
        }
        return first_significant + exp > 0;
    }
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text, int built_levels) {
    return Reader(text, built_levels, true).parse_document(nullptr, nullptr);
}

std::expected<Value, std::string> detail::parse_exact(std::string_view text, int built_levels) {
    return Reader(text, built_levels, false).parse_document(nullptr, nullptr);
}

std::expected<Value, std::string> parse_keeping_top_members(std::string_view text,
                                                            std::vector<Member>& top_members,
                                                            bool& top_is_object, int built_levels) {
    top_is_object = false;
    return Reader(text, built_levels, true).parse_document(&top_members, &top_is_object);
}

std::expected<Value, std::string> parse_keeping_top_members(std::string_view text,
                                                            const std::shared_ptr<const void>& owner,
                                                            std::vector<Member>& top_members,
                                                            bool& top_is_object, int built_levels) {
    top_is_object = false;
    return Reader(text, built_levels, true, owner).parse_document(&top_members, &top_is_object);
}

}  // namespace kavra::json
