#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/fast_path.hpp"
#include "json/json.hpp"

namespace kavra::json {

namespace {

// 0: copied as is; otherwise the character after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> ESCAPE = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// Where the compact writer puts its bytes. A sink has put(char) and put(string_view).
struct StringSink {
    std::string& out;
    void put(char c) { out.push_back(c); }
    void put(std::string_view s) { out.append(s); }
};

// Writes into a buffer known to be large enough.
struct BufferSink {
    char* p;
    void put(char c) { *p++ = c; }
    void put(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
};

// Counts the bytes instead of keeping them.
struct CountingSink {
    std::size_t size = 0;
    void put(char) { ++size; }
    void put(std::string_view s) { size += s.size(); }
};

// What each byte adds to the text when escaped: 0, 1 ("\\n") or 5 ("\\u001f").
constexpr std::array<unsigned char, 256> EXTRA = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = ESCAPE[c] == 0 ? 0 : ESCAPE[c] == 'u' ? 5 : 1;
    return t;
}();

constexpr char HEX[] = "0123456789abcdef";

// One byte escaped at `out`; the end. Plain bytes and short escapes without a branch,
// which writes one byte past a plain byte: not for the last byte of a text.
inline char* escape_byte(unsigned char c, char* out) {
    const char e = ESCAPE[c];
    if (e == 'u') {
        std::memcpy(out, "\\u00", 4);
        out[4] = HEX[c >> 4];
        out[5] = HEX[c & 0xF];
        return out + 6;
    }
    out[0] = e != 0 ? '\\' : static_cast<char>(c);
    out[1] = e;
    return out + 1 + (e != 0);
}

// One byte escaped at `out`, nothing written past it.
inline char* escape_last_byte(unsigned char c, char* out) {
    if (ESCAPE[c] == 0) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    char escaped[6];
    const char* end = escape_byte(c, escaped);
    std::memcpy(out, escaped, static_cast<std::size_t>(end - escaped));
    return out + (end - escaped);
}

// Escapes what it is given as the inside of a JSON string, then hands it on: the runs
// between the bytes to escape go out whole.
template <class Sink>
void put_escaped(std::string_view s, Sink& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t run = 0;
    for (;;) {
        const std::size_t i = detail::skip_unescaped(p, run, n);
        if (i > run) sink.put(std::string_view(s.data() + run, i - run));
        if (i == n) return;
        char escaped[6];
        sink.put(std::string_view(escaped, static_cast<std::size_t>(escape_byte(p[i], escaped) - escaped)));
        run = i + 1;
    }
}

// Counting needs only the sizes.
void put_escaped(std::string_view s, CountingSink& sink) { sink.size += detail::escaped_size(s); }

// Into a string: sized, then written in place.
void put_escaped(std::string_view s, StringSink& sink) {
    std::string& out = sink.out;
    const std::size_t size = detail::escaped_size(s);
    const std::size_t old = out.size();
    // Grown by doubling at least, whatever the library does for a growing size.
    if (old + size > out.capacity()) out.reserve(std::max(old + size, 2 * out.capacity()));
    out.resize_and_overwrite(old + size, [&](char* buf, std::size_t total) {
        detail::write_escaped(s, buf + old);
        return total;
    });
}

template <class Sink>
struct EscapingSink {
    Sink& inner;
    void put(char c) {
        if (ESCAPE[static_cast<unsigned char>(c)] == 0) inner.put(c);
        else put_escaped(std::string_view(&c, 1), inner);
    }
    void put(std::string_view s) { put_escaped(s, inner); }
};

template <class Sink>
void put_string(std::string_view s, Sink& sink) {
    sink.put('"');
    put_escaped(s, sink);
    sink.put('"');
}

template <class I, class Sink>
void put_integer(I i, Sink& sink) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    sink.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// The text of a double, written into a buffer of at least 32 bytes.
void format_double_into(double d, BufferSink& sink) {
    if (!std::isfinite(d)) {
        sink.put("null");
        return;
    }
    if (d == 0) {
        sink.put(std::signbit(d) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits in scientific form: "-d.ddde-07".
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        sink.put('-');
        ++p;
    }
    char digits[24];
    int n = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    ++p;  // 'e'
    int exp = 0;
    std::from_chars(*p == '+' ? p + 1 : p, r.ptr, exp);
    auto put_digits = [&](int from, int count) {
        sink.put(std::string_view(digits + from, static_cast<std::size_t>(count)));
    };
    auto put_zeros = [&](int count) {
        for (int k = 0; k < count; ++k) sink.put('0');
    };
    // The value is 0.d1..dn x 10^kk.
    const int kk = exp + 1;
    if (kk >= n && kk <= 16) {
        put_digits(0, n);
        put_zeros(kk - n);
        sink.put(".0");
    } else if (kk > 0 && kk <= 16) {
        put_digits(0, kk);
        sink.put('.');
        put_digits(kk, n - kk);
    } else if (kk > -5 && kk <= 0) {
        sink.put("0.");
        put_zeros(-kk);
        put_digits(0, n);
    } else {
        sink.put(digits[0]);
        if (n > 1) {
            sink.put('.');
            put_digits(1, n - 1);
        }
        sink.put('e');
        put_integer(kk - 1, sink);
    }
}

// Formatted in a buffer and handed on in one piece.
template <class Sink>
void put_double(double d, Sink& sink) {
    char buf[40];
    BufferSink formatted{buf};
    format_double_into(d, formatted);
    sink.put(std::string_view(buf, static_cast<std::size_t>(formatted.p - buf)));
}

// Where large RawJson and Fragment texts go instead of being copied.
struct Borrowing {
    std::vector<BorrowedText>& borrowed;
    std::size_t from;
};

template <class Sink>
struct CompactWriter {
    Sink& sink;
    Borrowing* borrowing;  // null: copy everything
    void operator()(std::nullptr_t) const { sink.put("null"); }
    void operator()(bool b) const { sink.put(b ? "true" : "false"); }
    void operator()(std::uint64_t u) const { put_integer(u, sink); }
    void operator()(std::int64_t i) const { put_integer(i, sink); }
    void operator()(double d) const { put_double(d, sink); }
    void operator()(const std::string& s) const { put_string(s, sink); }
    void operator()(const RawJson& r) const { put_text(r.text); }
    void operator()(const Fragment& f) const { put_text(f.text); }
    void put_text(const std::string& text) const {
        if (borrowing && text.size() >= borrowing->from) {
            // Lent, not written; a counting pass leaves it out likewise.
            if constexpr (std::is_same_v<Sink, StringSink>)
                borrowing->borrowed.push_back(BorrowedText{sink.out.size(), text});
            return;
        }
        sink.put(text);
    }
    void operator()(const Array& a) const {
        sink.put('[');
        bool first = true;
        for (const Value& e : a) {
            if (!first) sink.put(',');
            first = false;
            std::visit(*this, e.storage());
        }
        sink.put(']');
    }
    void operator()(const Object& o) const {
        sink.put('{');
        bool first = true;
        for (const Member& m : o) {
            if (!first) sink.put(',');
            first = false;
            put_string(m.name, sink);
            sink.put(':');
            std::visit(*this, m.value.storage());
        }
        sink.put('}');
    }
};

template <class Sink>
void put_compact(const Value& v, Sink& sink, Borrowing* borrowing = nullptr) {
    std::visit(CompactWriter<Sink>{sink, borrowing}, v.storage());
}

void write_compact_into(const Value& v, std::string& out, Borrowing* borrowing) {
    StringSink sink{out};
    put_compact(v, sink, borrowing);
}

// Hands the indented text out in pieces when asked to.
struct Pieces {
    std::size_t size;
    detail::PieceSink sink;
};

void maybe_emit(std::string& out, Pieces* pieces) {
    if (pieces && out.size() >= pieces->size) {
        pieces->sink.emit(pieces->sink.context, out);
        out.clear();
    }
}

void newline_indent(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Canonical compact text re-indented: the same bytes the indented writer gives for
// the value the text stands for.
void write_pretty_raw(std::string_view text, std::string& out, int level, Pieces* pieces) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        maybe_emit(out, pieces);
        char c = *p++;
        switch (c) {
            case '"': {  // a string, copied up to its closing quote
                const char* start = p - 1;
                for (;;) {
                    const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                    // Backslashes right before the quote: an odd count escapes it.
                    std::size_t backslashes = 0;
                    while (q - backslashes > p && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
                    p = q + 1;
                    if (backslashes % 2 == 0) break;
                }
                out.append(start, p);
                break;
            }
            case '[':
            case '{':
                if (p != end && (*p == ']' || *p == '}')) {
                    out.push_back(c);
                    out.push_back(*p++);
                } else {
                    out.push_back(c);
                    newline_indent(out, ++level);
                }
                break;
            case ']':
            case '}':
                newline_indent(out, --level);
                out.push_back(c);
                break;
            case ',':
                out.push_back(',');
                newline_indent(out, level);
                break;
            case ':':
                out.append(": ");
                break;
            default: {  // a number or a literal: up to the next structural character
                const char* start = p - 1;
                while (p != end && *p != ',' && *p != ']' && *p != '}') ++p;
                out.append(start, p);
            }
        }
    }
}

void write_pretty_into(const Value& v, std::string& out, int level, Pieces* pieces) {
    maybe_emit(out, pieces);
    if (const RawJson* r = v.if_raw()) {
        write_pretty_raw(r->text, out, level, pieces);
        return;
    }
    if (const Fragment* f = v.if_fragment()) {
        write_pretty_raw(f->text, out, level, pieces);
        return;
    }
    if (const Array* a = v.if_array()) {
        if (a->empty()) {
            out.append("[]");
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const Value& e : *a) {
            if (!first) out.push_back(',');
            first = false;
            newline_indent(out, level + 1);
            write_pretty_into(e, out, level + 1, pieces);
        }
        newline_indent(out, level);
        out.push_back(']');
        return;
    }
    if (const Object* o = v.if_object()) {
        if (o->empty()) {
            out.append("{}");
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const Member& m : *o) {
            if (!first) out.push_back(',');
            first = false;
            newline_indent(out, level + 1);
            write_string(m.name, out);
            out.append(": ");
            write_pretty_into(m.value, out, level + 1, pieces);
        }
        newline_indent(out, level);
        out.push_back('}');
        return;
    }
    write_compact_into(v, out, nullptr);
}

}  // namespace

void write_string(std::string_view s, std::string& out) {
    StringSink sink{out};
    put_string(s, sink);
}

void append_escaped(std::string_view s, std::string& out) {
    StringSink sink{out};
    put_escaped(s, sink);
}

void write_double(double d, std::string& out) {
    StringSink sink{out};
    put_double(d, sink);
}

std::size_t detail::format_double(double d, char* buf) {
    BufferSink sink{buf};
    format_double_into(d, sink);
    return static_cast<std::size_t>(sink.p - buf);
}

void write_compact(const Value& value, std::string& out) { write_compact_into(value, out, nullptr); }

void write_compact(const Value& value, std::string& out, std::vector<BorrowedText>& borrowed,
                   std::size_t borrow_from) {
    Borrowing borrowing{borrowed, borrow_from};
    // Sized up front, with room for a line feed: a large response grown by doubling would
    // hold its old and its new buffer at once, on top of the value it is written from.
    CountingSink counter;
    put_compact(value, counter, &borrowing);
    reserve_text(out, out.size() + counter.size + 1);
    write_compact_into(value, out, &borrowing);
}

std::size_t detail::escaped_size_portable(std::string_view s) {
    std::size_t size = s.size();
    for (const char c : s) size += EXTRA[static_cast<unsigned char>(c)];
    return size;
}

char* detail::write_escaped_portable(std::string_view s, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    if (n == 0) return out;
    for (std::size_t i = 0; i + 1 < n; ++i) out = escape_byte(p[i], out);
    return escape_last_byte(p[n - 1], out);
}

#if KAVRA_JSON_SSE2
namespace {
// The lanes of v to escape: '"', '\\' and controls.
inline unsigned escape_mask(__m128i v) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
inline unsigned control_mask(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
}
}  // namespace

std::size_t detail::escaped_size(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t size = n, i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        size += static_cast<std::size_t>(std::popcount(escape_mask(v)));
        // Controls without a short form take four bytes more.
        for (unsigned c = control_mask(v); c != 0; c &= c - 1)
            if (EXTRA[p[i + static_cast<unsigned>(std::countr_zero(c))]] == 5) size += 4;
    }
    for (; i < n; ++i) size += EXTRA[p[i]];
    return size;
}

char* detail::write_escaped(std::string_view s, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (escape_mask(v) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += 16;
            i += 16;
            continue;
        }
        for (const std::size_t end = i + 16; i < end; ++i) out = i + 1 < n ? escape_byte(p[i], out) : escape_last_byte(p[i], out);
    }
    return write_escaped_portable(s.substr(i), out);
}
#else
std::size_t detail::escaped_size(std::string_view s) { return escaped_size_portable(s); }
char* detail::write_escaped(std::string_view s, char* out) { return write_escaped_portable(s, out); }
#endif

std::string to_compact(const Value& value) {
    std::string out;
    write_compact_into(value, out, nullptr);
    return out;
}

std::size_t compact_size(const Value& value) {
    CountingSink counter;
    put_compact(value, counter);
    return counter.size;
}

void write_compact_as_string(const Value& value, std::string& out) {
    CountingSink counter;
    EscapingSink<CountingSink> counting{counter};
    put_compact(value, counting);
    reserve_text(out, out.size() + counter.size + 2);
    StringSink sink{out};
    EscapingSink<StringSink> escaping{sink};
    sink.put('"');
    put_compact(value, escaping);
    sink.put('"');
}

void write_pretty(const Value& value, std::string& out) { write_pretty_into(value, out, 0, nullptr); }

std::string to_pretty(const Value& value) {
    std::string out;
    write_pretty_into(value, out, 0, nullptr);
    return out;
}

namespace detail {
void write_pretty_in_pieces(const Value& value, std::size_t piece_size, PieceSink sink) {
    std::string piece;
    piece.reserve(piece_size + 256);
    Pieces pieces{piece_size, sink};
    write_pretty_into(value, piece, 0, &pieces);
    if (!piece.empty()) sink.emit(sink.context, piece);
}
}  // namespace detail

}  // namespace kavra::json
