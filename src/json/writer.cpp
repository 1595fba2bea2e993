#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "json/internal/escape.hpp"
#include "json/internal/fast_path.hpp"
#include "json/write.hpp"
#include "json/large_text.hpp"

namespace kavra::json {

namespace {

using detail::ESCAPE;
using detail::escape_byte;


// Room for n more bytes in `out`: it grows by doubling, and a large text is backed by
// huge pages where the system offers them (reserve_text), as filling fresh memory page
// fault by page fault costs more than writing the JSON.
void make_room(std::string& out, std::size_t n) {
    if (out.capacity() - out.size() < n) reserve_text(out, std::max(out.size() + n, 2 * out.capacity()));
}
void make_room(LargeText& out, std::size_t n) {
    if (out.capacity() - out.size() < n && !out.try_reserve(out.size() + n)) throw std::bad_alloc();
}

// Where the compact writer puts its bytes. A sink has put(char) and put(string_view), and
// size(), the bytes it has taken in all.
//
// Into a text (a string or a LargeText), through a small buffer of its own: the many
// short pieces of a value (punctuation, numbers, names) cost a pointer bump each instead
// of an append, and the text grows a few kilobytes at a time.
template <class Text>
class TextSink {
public:
    explicit TextSink(Text& out) : out_(out) {}
    ~TextSink() { flush(); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    static constexpr std::size_t BUFFER = 8 * 1024;

    std::size_t size() const { return out_.size() + static_cast<std::size_t>(p_ - buf_); }
    void put(char c) {
        if (p_ == buf_ + BUFFER) flush();
        *p_++ = c;
    }
    void put(std::string_view s) {
        if (s.size() > BUFFER / 2) {
            flush();
            make_room(out_, s.size());
            out_.append(s.data(), s.size());
            return;
        }
        char* w = room(s.size());
        std::memcpy(w, s.data(), s.size());
        p_ = w + s.size();
    }
    // Room for n more bytes (n at most BUFFER), to be written in place and then handed
    // to advance().
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(buf_ + BUFFER - p_) < n) flush();
        return p_;
    }
    void advance(char* to) { p_ = to; }
    // Hands what is buffered to the text.
    Text& flush() {
        const auto n = static_cast<std::size_t>(p_ - buf_);
        if (n != 0) {
            make_room(out_, n);
            out_.append(buf_, n);
            p_ = buf_;
        }
        return out_;
    }

private:
    Text& out_;
    char buf_[BUFFER];
    char* p_ = buf_;
};
using StringSink = TextSink<std::string>;

// Into a LargeText, in place: its free room is the buffer, so the bytes are written once.
// After flush(), the text may be appended to directly; the sink takes new room then.
template <>
class TextSink<LargeText> {
public:
    explicit TextSink(LargeText& out) : out_(out) {}
    ~TextSink() { flush(); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    static constexpr std::size_t BUFFER = 8 * 1024;  // the most room asked for at once

    std::size_t size() const { return out_.size() + static_cast<std::size_t>(p_ - start_); }
    void put(char c) {
        *room(1) = c;
        ++p_;
    }
    void put(std::string_view s) {
        char* w = room(s.size());
        std::memcpy(w, s.data(), s.size());
        p_ = w + s.size();
    }
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) take(n);
        return p_;
    }
    void advance(char* to) { p_ = to; }
    LargeText& flush() {
        if (p_ != start_) out_.take_room(p_);
        p_ = start_ = end_ = nullptr;
        return out_;
    }

private:
    void take(std::size_t n) {
        flush();
        char* w = out_.room(std::max(n, BUFFER));
        if (w == nullptr) throw std::bad_alloc();
        p_ = start_ = w;
        end_ = out_.room_end();
    }

    LargeText& out_;
    char* p_ = nullptr;      // the next byte, in the text's room
    char* start_ = nullptr;  // where the room began: the text's end when it was taken
    char* end_ = nullptr;
};

// Counts the bytes instead of keeping them.
struct CountingSink {
    std::size_t count = 0;
    std::size_t size() const { return count; }
    void put(char) { ++count; }
    void put(std::string_view s) { count += s.size(); }
};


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
void put_escaped(std::string_view s, CountingSink& sink) { sink.count += detail::escaped_size(s); }

// Into a text: a short string written in place without sizing it, a long one sized
// first.
template <class Text>
void put_escaped(std::string_view s, TextSink<Text>& sink) {
    if (detail::escaped_room(s.size()) <= TextSink<Text>::BUFFER / 2) {
        sink.advance(detail::write_escaped_with_slack(s, sink.room(detail::escaped_room(s.size()))));
        return;
    }
    const std::size_t size = detail::escaped_size(s);
    Text& out = sink.flush();
    make_room(out, size);
    if constexpr (std::is_same_v<Text, std::string>) {
        const std::size_t old = out.size();
        out.resize_and_overwrite(old + size, [&](char* buf, std::size_t total) {
            detail::write_escaped(s, buf + old);
            return total;
        });
    } else {  // a LargeText has no room to write into: escaped into a string first
        std::string escaped;
        escaped.resize_and_overwrite(size, [&](char* buf, std::size_t total) {
            detail::write_escaped(s, buf);
            return total;
        });
        out.append(escaped);
    }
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

// Formatted straight into a buffering sink's room, else in a buffer and handed on in one
// piece.
template <class Sink>
void put_double(double d, Sink& sink) {
    if constexpr (requires { sink.room(std::size_t{40}); }) {
        char* w = sink.room(40);
        sink.advance(w + detail::format_double(d, w));
    } else {
        char buf[40];
        sink.put(std::string_view(buf, detail::format_double(d, buf)));
    }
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
    void operator()(const KeptText& kept) const {
        const std::string_view text = kept.text();
        if (borrowing && text.size() >= borrowing->from) {
            // Borrowed, not written; a counting pass leaves it out likewise.
            if constexpr (std::is_same_v<Sink, StringSink>) borrowing->borrowed.push_back(BorrowedText{sink.size(), text});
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

// Indentation is written from this run of spaces, 64 at a time.
constexpr std::string_view SPACE_RUN = "                                                                ";
static_assert(SPACE_RUN.size() == 64);

// Indented text goes out as it is, or escaped as the inside of a JSON string in the same
// pass (a line feed as backslash and 'n', a quote or a backslash with a backslash before).
template <bool Escaped, class Text>
void newline_indent(Text& out, int level) {
    if constexpr (Escaped) out.append("\\n");
    else out.push_back('\n');
    for (std::size_t n = static_cast<std::size_t>(level) * 2; n > 0;) {
        const std::size_t k = std::min(n, SPACE_RUN.size());
        out.append(SPACE_RUN.data(), k);
        n -= k;
    }
}

// The string token that starts at text[k] (a quote) of canonical text, appended; the
// index after its closing quote. Canonical text holds no raw control bytes: only quotes
// and backslashes stop the scan, and escaped, each gets a backslash before it.
template <bool Escaped, class Text>
std::size_t put_string_token(std::string_view text, std::size_t k, Text& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t run = k;
    if constexpr (Escaped) {
        out.append("\\\"");
        run = ++k;
    } else {
        ++k;
    }
    for (;;) {
        k = detail::skip_unescaped(bytes, k, n);
        if (k >= n) {
            out.append(text.data() + run, n - run);
            return n;
        }
        if (bytes[k] == '"') {
            if constexpr (Escaped) {
                out.append(text.data() + run, k - run);
                out.append("\\\"");
            } else {
                out.append(text.data() + run, k + 1 - run);
            }
            return k + 1;
        }
        // A backslash and the byte it escapes.
        if constexpr (Escaped) {
            out.append(text.data() + run, k - run);
            out.append("\\\\");
            if (k + 1 < n && (bytes[k + 1] == '"' || bytes[k + 1] == '\\')) out.push_back('\\');
            run = k + 1;
        }
        k += 2;
    }
}

// The bytes that end a number or a literal in compact text.
constexpr std::array<bool, 256> ENDS_SCALAR = [] {
    std::array<bool, 256> t{};
    t[','] = t[']'] = t['}'] = true;
    return t;
}();

// Canonical compact text re-indented (and escaped, when asked) through a TextSink's
// buffer: the same bytes the indented writer gives for the value the text stands for.
template <bool Escaped, class Text>
class Indenter {
public:
    Indenter(std::string_view text, Text& out, int level)
        : text_(text), bytes_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), out_(out),
          sink_(out), level_(level) {}

    void run() {
        for (std::size_t k = 0; k < n_;) k = token(k);
    }

private:
    // The token at k written; the index after it.
    std::size_t token(std::size_t k) {
        const unsigned char c = bytes_[k];
        switch (c) {
            case '"': return string(k);
            case '[':
            case '{':
                if (k + 1 < n_ && (bytes_[k + 1] == ']' || bytes_[k + 1] == '}')) {
                    put(static_cast<char>(c));
                    put(static_cast<char>(bytes_[k + 1]));
                    return k + 2;
                }
                put(static_cast<char>(c));
                newline(++level_);
                return k + 1;
            case ']':
            case '}':
                newline(--level_);
                put(static_cast<char>(c));
                return k + 1;
            case ',':
                put(',');
                newline(level_);
                return k + 1;
            case ':':
                put(':');
                put(' ');
                return k + 1;
            default: return scalar(k);
        }
    }

    void put(char c) {
        char* w = sink_.room(1);
        *w = c;
        sink_.advance(w + 1);
    }

    // A line break and the indentation of `level`, at most 4 + 2 * 256 bytes.
    void newline(int at) {
        const std::size_t indent = static_cast<std::size_t>(at) * 2;
        if (indent > 512) {  // deeper than the reader nests: through the string
            sink_.flush();
            newline_indent<Escaped>(out_, at);
            return;
        }
        // Up to 64 spaces as one fixed-size copy, the room past the indentation left to be
        // written over.
        char* w = sink_.room(indent + 4 + SPACE_RUN.size());
        if constexpr (Escaped) {
            *w++ = '\\';
            *w++ = 'n';
        } else {
            *w++ = '\n';
        }
        if (indent <= SPACE_RUN.size()) std::memcpy(w, SPACE_RUN.data(), SPACE_RUN.size());
        else std::memset(w, ' ', indent);
        sink_.advance(w + indent);
    }

    // The string token at k (a quote); the index after its closing quote.
    std::size_t string(std::size_t k) {
        if constexpr (Escaped) {
            if (char* end = detail::escape_plain_string(bytes_, k, n_, sink_.room(detail::PLAIN_STRING_MOST + 20))) {
                sink_.advance(end);
                return k;
            }
        }
        // The string's extent first; then copied, or escaped byte by byte.
        std::size_t close = k + 1;
        bool plain = true;  // no escape inside
        for (;;) {
            close = detail::skip_unescaped(bytes_, close, n_);
            if (close >= n_ || bytes_[close] == '"') break;
            plain = false;
            close += 2;
        }
        const std::size_t end = std::min(close + 1, n_);
        const std::size_t length = end - k;
        if (2 * length > TextSink<Text>::BUFFER / 2) {  // a long string: through the string
            sink_.flush();
            put_string_token<Escaped>(text_, k, out_);
            return end;
        }
        char* w = sink_.room(2 * length);
        if constexpr (Escaped) {
            // Only quotes and backslashes occur to escape in canonical text; the escaped
            // form takes at most twice the room. Without an escape inside, only the two
            // quotes are escaped.
            if (plain && close < n_) {
                std::memcpy(w, "\\\"", 2);
                std::memcpy(w + 2, text_.data() + k + 1, length - 2);
                std::memcpy(w + length, "\\\"", 2);
                w += length + 2;
            } else {
                w = detail::write_escaped(text_.substr(k, length), w);
            }
        } else {
            std::memcpy(w, text_.data() + k, length);
            w += length;
        }
        sink_.advance(w);
        return end;
    }

    // A number or a literal at k: up to the next structural character.
    std::size_t scalar(std::size_t k) {
        std::size_t end = k + 1;
        while (end < n_ && !ENDS_SCALAR[bytes_[end]]) ++end;
        if (end - k > TextSink<Text>::BUFFER / 2) {
            sink_.flush();
            out_.append(text_.data() + k, end - k);
            return end;
        }
        char* w = sink_.room(end - k + 16);
        detail::copy_short(w, bytes_ + k, end - k, n_ - k);
        sink_.advance(w + (end - k));
        return end;
    }

    std::string_view text_;
    const unsigned char* bytes_;
    std::size_t n_;
    Text& out_;
    TextSink<Text> sink_;
    int level_;
};

template <bool Escaped, class Text>
void write_pretty_into(const Value& v, Text& out, int level) {
    if (const KeptText* kept = v.if_kept()) {
        Indenter<Escaped, Text>(kept->text(), out, level).run();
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
            newline_indent<Escaped>(out, level + 1);
            write_pretty_into<Escaped>(e, out, level + 1);
        }
        newline_indent<Escaped>(out, level);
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
            newline_indent<Escaped>(out, level + 1);
            if constexpr (Escaped) {
                std::string name;
                write_string(m.name, name);
                append_escaped(name, out);
            } else {
                write_string(m.name, out);
            }
            out.append(": ");
            write_pretty_into<Escaped>(m.value, out, level + 1);
        }
        newline_indent<Escaped>(out, level);
        out.push_back('}');
        return;
    }
    if constexpr (Escaped) {
        append_escaped(to_compact(v), out);
    } else {
        write_compact_into(v, out, nullptr);
    }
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

namespace {

// Short texts (labels, member names) are escaped into a string first.
template <class Text>
void append_escaped_through_string(std::string_view s, Text& out) {
    std::string escaped;
    append_escaped(s, escaped);
    out.append(escaped);
}

}  // namespace

void append_escaped(std::string_view s, LargeText& out) { append_escaped_through_string(s, out); }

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
    reserve_text(out, out.size() + counter.count + 1);
    write_compact_into(value, out, &borrowing);
}


std::string to_compact(const Value& value) {
    // Written into a LargeText, whose memory grows without a page fault per 4 KiB, then
    // copied once into a string of its exact size: cheaper for a text of megabytes than
    // growing the string itself, and no dearer for a short one.
    LargeText text;
    {
        TextSink<LargeText> sink(text);
        put_compact(value, sink);
    }
    std::string out;
    reserve_text(out, text.size());
    out.append(text.view());
    return out;
}

std::size_t compact_size(const Value& value) {
    CountingSink counter;
    put_compact(value, counter);
    return counter.count;
}

void write_compact_as_string(const Value& value, std::string& out) {
    CountingSink counter;
    EscapingSink<CountingSink> counting{counter};
    put_compact(value, counting);
    reserve_text(out, out.size() + counter.count + 2);
    StringSink sink{out};
    EscapingSink<StringSink> escaping{sink};
    sink.put('"');
    put_compact(value, escaping);
    sink.put('"');
}

void write_pretty(const Value& value, std::string& out) { write_pretty_into<false>(value, out, 0); }

void append_pretty_escaped(const Value& value, std::string& out) { write_pretty_into<true>(value, out, 0); }

void append_pretty_escaped(const Value& value, LargeText& out) { write_pretty_into<true>(value, out, 0); }

std::string to_pretty(const Value& value) {
    std::string out;
    write_pretty_into<false>(value, out, 0);
    return out;
}


}  // namespace kavra::json
