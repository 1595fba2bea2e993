#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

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

// Counts the bytes instead of keeping them.
struct CountingSink {
    std::size_t size = 0;
    void put(char) { ++size; }
    void put(std::string_view s) { size += s.size(); }
};

// Escapes what it is given as the inside of a JSON string, then hands it on.
template <class Sink>
void put_escaped(std::string_view s, Sink& sink) {
    static constexpr char HEX[] = "0123456789abcdef";
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p != end; ++p) {
        char e = ESCAPE[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        sink.put(std::string_view(run, static_cast<std::size_t>(p - run)));
        sink.put('\\');
        sink.put(e);
        if (e == 'u') {
            unsigned char c = static_cast<unsigned char>(*p);
            sink.put('0');
            sink.put('0');
            sink.put(HEX[c >> 4]);
            sink.put(HEX[c & 0xF]);
        }
        run = p + 1;
    }
    sink.put(std::string_view(run, static_cast<std::size_t>(end - run)));
}

template <class Sink>
struct EscapingSink {
    Sink& inner;
    void put(char c) { put_escaped(std::string_view(&c, 1), inner); }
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

template <class Sink>
void put_double(double d, Sink& sink) {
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

// Where large RawJson texts go instead of being copied.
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
    void operator()(const RawJson& r) const {
        if (borrowing && r.text.size() >= borrowing->from) {
            // Lent, not written; a counting pass leaves it out likewise.
            if constexpr (std::is_same_v<Sink, StringSink>)
                borrowing->borrowed.push_back(BorrowedText{sink.out.size(), r.text});
            return;
        }
        sink.put(r.text);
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
    if (const RawJson* r = std::get_if<RawJson>(&v.storage())) {
        write_pretty_raw(r->text, out, level, pieces);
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
