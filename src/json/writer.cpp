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

template <class I>
void write_integer(I i, std::string& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

void write_compact_into(const Value& v, std::string& out);

struct CompactWriter {
    std::string& out;
    void operator()(std::nullptr_t) const { out.append("null"); }
    void operator()(bool b) const { out.append(b ? "true" : "false"); }
    void operator()(std::uint64_t u) const { write_integer(u, out); }
    void operator()(std::int64_t i) const { write_integer(i, out); }
    void operator()(double d) const { write_double(d, out); }
    void operator()(const std::string& s) const { write_string(s, out); }
    void operator()(const Array& a) const {
        out.push_back('[');
        bool first = true;
        for (const Value& e : a) {
            if (!first) out.push_back(',');
            first = false;
            write_compact_into(e, out);
        }
        out.push_back(']');
    }
    void operator()(const Object& o) const {
        out.push_back('{');
        bool first = true;
        for (const Member& m : o) {
            if (!first) out.push_back(',');
            first = false;
            write_string(m.name, out);
            out.push_back(':');
            write_compact_into(m.value, out);
        }
        out.push_back('}');
    }
};

void write_compact_into(const Value& v, std::string& out) { std::visit(CompactWriter{out}, v.storage()); }

void newline_indent(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_pretty_into(const Value& v, std::string& out, int level) {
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
            write_pretty_into(e, out, level + 1);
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
            write_pretty_into(m.value, out, level + 1);
        }
        newline_indent(out, level);
        out.push_back('}');
        return;
    }
    write_compact_into(v, out);
}

}  // namespace

void write_string(std::string_view s, std::string& out) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p != end; ++p) {
        char e = ESCAPE[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        out.append(run, p);
        out.push_back('\\');
        out.push_back(e);
        if (e == 'u') {
            unsigned char c = static_cast<unsigned char>(*p);
            out.append("00");
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
        run = p + 1;
    }
    out.append(run, end);
    out.push_back('"');
}

void write_double(double d, std::string& out) {
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    if (d == 0) {
        out.append(std::signbit(d) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits in scientific form: "-d.ddde-07".
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[24];
    int n = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    ++p;  // 'e'
    int exp = 0;
    std::from_chars(*p == '+' ? p + 1 : p, r.ptr, exp);
    // The value is 0.d1..dn x 10^kk.
    const int kk = exp + 1;
    if (kk >= n && kk <= 16) {
        out.append(digits, n);
        out.append(static_cast<std::size_t>(kk - n), '0');
        out.append(".0");
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, kk);
        out.push_back('.');
        out.append(digits + kk, n - kk);
    } else if (kk > -5 && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, n);
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, n - 1);
        }
        out.push_back('e');
        write_integer(kk - 1, out);
    }
}

void write_compact(const Value& value, std::string& out) { write_compact_into(value, out); }

std::string to_compact(const Value& value) {
    std::string out;
    write_compact_into(value, out);
    return out;
}

void write_pretty(const Value& value, std::string& out) { write_pretty_into(value, out, 0); }

std::string to_pretty(const Value& value) {
    std::string out;
    write_pretty_into(value, out, 0);
    return out;
}

}  // namespace kavra::json
