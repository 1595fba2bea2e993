/*
 * Reads an end-to-end case file into a Case and later turns its sections into bytes, lists or
 * rules. load_case does the first half: it splits the file into lines, pulls in included files,
 * checks tags and attributes against a table, stores the section lines unexpanded and applies the
 * options. The second half runs section by section through render, render_paced, render_lines and
 * parse_strip_rules, which pass their text through expand, because the variable values are
 * supplied only then. Failures come back as error strings in std::expected.
 */
#include "case_file.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>

namespace kavra::e2e {
namespace {

std::string at_line(const std::string& path, int line, std::string_view message) {
    return path + ":" + std::to_string(line) + ": " + std::string(message);
}

// Only the space character separates words, so a tab stays inside a word. A text of nothing but
// spaces gives an empty list, which callers must rule out before they use words[0].
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Returns 0 to 15, or -1 for any other character; 'b' gives 98 - 97 + 10 = 11.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The line with each "%include PATH%" replaced by the content of the file PATH (relative
// to the case file's directory) without its final line feed, so that a file can stand
// inside a line as well as on lines of its own. Included text is not searched again.
std::expected<std::string, std::string> include_files(const std::string& line, const std::string& case_path) {
    constexpr std::string_view TAG = "%include ";
    std::size_t at = line.find(TAG);
    if (at == std::string::npos) return line;
    const std::size_t slash = case_path.find_last_of('/');
    // For a case in the root directory dir is empty, and dir + "/" + name is still an absolute
    // path.
    const std::string dir = slash == std::string::npos ? "." : case_path.substr(0, slash);
    std::string out;
    std::size_t from = 0;
    // from marks the first character of the line not copied yet. For a%include b%c, with a file b
    // holding X and a line feed, at is 1, the name runs from 10 up to 11, from becomes 12 and the
    // result is aXc.
    for (; at != std::string::npos; at = line.find(TAG, from)) {
        const std::size_t name_start = at + TAG.size();
        const std::size_t end = line.find('%', name_start);
        if (end == std::string::npos || end == name_start)
            return std::unexpected("%include needs a path and a closing %");
        const std::string name = line.substr(name_start, end - name_start);
        const std::string file = name.starts_with('/') ? name : dir + "/" + name;
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::unexpected("cannot open the included file " + file);
        std::stringstream content;
        // Inserting an empty file only sets the fail bit of content; text is then empty and the
        // tag simply vanishes from the line.
        content << in.rdbuf();
        std::string text = content.str();
        if (text.ends_with('\n')) text.pop_back();
        out.append(line, from, at - from);
        out += text;
        from = end + 1;
    }
    out.append(line, from);
    return out;
}

// Which attributes each section accepts.
struct SectionRule {
    std::string_view name;
    std::vector<std::string_view> attributes;
};

// Decides which tags load_case knows. A new section needs an entry here and a place to be stored,
// either in section_slot or beside description, exit and daemon-peak in load_case, which relies on
// getting a slot for each name listed here.
const std::vector<SectionRule>& section_rules() {
    static const std::vector<SectionRule> rules = {
        {"description", {}},
        {"args", {"escaped"}},
        {"env", {"escaped"}},
        {"options", {}},
        {"stdin", {"escaped", "generate", "crlf", "nonewline"}},
        {"daemon", {"demo"}},
        {"stdout", {"escaped", "generate", "crlf", "nonewline"}},
        {"stderr", {"escaped", "generate", "crlf", "nonewline"}},
        {"exit", {}},
        {"daemon-peak", {}},
        {"requests", {"escaped", "headers"}},
        {"file", {"escaped", "generate", "crlf", "nonewline"}},
        {"strip", {}},
    };
    return rules;
}

// The pointer leads into c, so it holds only while c stays in place. The names that load_case
// keeps in local sections give null.
TextSection* section_slot(Case& c, std::string_view name) {
    if (name == "args") return &c.args;
    if (name == "env") return &c.env;
    if (name == "options") return &c.options;
    if (name == "stdin") return &c.stdin_text;
    if (name == "daemon") return &c.daemon;
    if (name == "stdout") return &c.stdout_text;
    if (name == "stderr") return &c.stderr_text;
    if (name == "requests") return &c.requests;
    if (name == "file") return &c.file_text;
    if (name == "strip") return &c.strip;
    return nullptr;
}

// Works on the raw lines: variables are not expanded in options. Words select the option, but
// free-text values are cut from the line itself, so that spaces inside them survive. An option
// given twice keeps its last value.
std::expected<void, std::string> apply_options(Case& c) {
    int line_no = c.options.first_line;
    for (const std::string& line : c.options.lines) {
        std::vector<std::string> words = split_words(line);
        // Skipped lines still advance line_no, which keeps it in step with c.options.lines.
        if (words.empty() || words[0].starts_with('#')) {
            ++line_no;
            continue;
        }
        if (words[0] == "close-stdout" && words.size() == 1) {
            c.close_stdout = true;
        } else if (words[0] == "close-fd" && words.size() == 2) {
            if (words[1] != "0" && words[1] != "1" && words[1] != "2")
                return std::unexpected(at_line(c.path, line_no, "close-fd needs 0, 1 or 2"));
            // The check above leaves only the one-digit texts 0, 1 and 2, so the first character
            // is the whole number.
            c.closed_fd = words[1][0] - '0';
        } else if (words[0] == "argv0" && line.size() > 6) {
            // Six characters are argv0 and one space: "argv0 my prog" gives "my prog".
            c.argv0 = line.substr(6);
        } else if (words[0] == "timeout" && words.size() == 2) {
            auto [p, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(),
                                           c.timeout_seconds);
            // from_chars stops at the first character that does not belong to the number, so the
            // end pointer is compared too; without that, 10s would pass as 10.
            if (ec != std::errc{} || p != words[1].data() + words[1].size() ||
                c.timeout_seconds <= 0)
                return std::unexpected(at_line(c.path, line_no, "timeout needs seconds"));
        } else if (words[0] == "no-valgrind" && words.size() > 1) {
            c.no_valgrind = line.substr(line.find(' ') + 1);
        } else if (words[0] == "max-rss-mib" && words.size() == 2) {
            long mib = 0;
            auto [p, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), mib);
            if (ec != std::errc{} || p != words[1].data() + words[1].size() || mib <= 0)
                return std::unexpected(at_line(c.path, line_no, "max-rss-mib needs a size in MiB"));
            c.max_rss_mib = mib;
        } else {
            // Known options with the wrong number of words end here as well, such as a timeout
            // without a value.
            return std::unexpected(at_line(c.path, line_no, "unknown option: " + line));
        }
        ++line_no;
    }
    return {};
}

}  // namespace

// One pass from left to right. Values are copied as they are and not searched again, so a ${ or a
// backslash inside a value stays literal. With escapes off a backslash is an ordinary character; a
// $ without a brace after it is ordinary in both cases.
std::expected<std::string, std::string> expand(std::string_view text, const Vars& vars,
                                               bool escapes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            std::size_t close = text.find('}', i + 2);
            if (close == std::string_view::npos)
                return std::unexpected("unterminated ${ in: " + std::string(text));
            std::string_view name = text.substr(i + 2, close - i - 2);
            // Vars compares with std::less<>, so the lookup takes the string_view without building
            // a string.
            auto it = vars.find(name);
            if (it == vars.end())
                return std::unexpected("unknown variable ${" + std::string(name) + "}");
            out += it->second;
            // The loop's own ++i then steps over the closing brace.
            i = close;
            continue;
        }
        if (c != '\\' || !escapes) {
            out += c;
            continue;
        }
        if (i + 1 >= text.size()) return std::unexpected("lone \\ at end of: " + std::string(text));
        char e = text[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            // Lets a text hold a literal ${: in \${A} the dollar sign is consumed here, and the
            // brace after it is copied as ordinary text.
            case '$': out += '$'; break;
            case 'x': {
                // Digits missing at the end of the text count as -1, like wrong characters, so one
                // check covers both. \x41 gives 4 * 16 + 1 = 65, the letter A.
                int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    return std::unexpected("\\x needs two hex digits in: " + std::string(text));
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                return std::unexpected(std::string("unknown escape \\") + e +
                                       " in: " + std::string(text));
        }
    }
    return out;
}

namespace {

// The bytes of a section; a generate section's pauses are allowed only when `pieces` is
// given: the bytes before each pause go there as a piece of their own.
std::expected<std::string, std::string> render_section(const TextSection& section, const Vars& vars,
                                                       std::vector<PacedPiece>* pieces) {
    std::string out;
    if (section.mode == TextMode::generate) {
        // The pause that precedes the bytes now collected in out; unset for the first piece.
        std::optional<Pace> pause;
        for (const std::string& line : section.lines) {
            // Only generate sections skip these lines; in plain and escaped ones a blank line or a
            // line starting with # is content.
            if (line.empty() || line.starts_with('#')) continue;
            std::size_t space = line.find(' ');
            // Without a space substr gets npos, so the verb is the whole line and rest is empty:
            // "line" alone gives just a line feed.
            std::string_view verb = std::string_view(line).substr(0, space);
            std::string_view rest =
                space == std::string::npos ? std::string_view{} : std::string_view(line).substr(space + 1);
            std::size_t count = 1;
            if (verb == "await-requests" || verb == "await-closed" || verb == "sleep") {
                if (!pieces) return std::unexpected(std::string(verb) + " is for <stdin generate> only: " + line);
                Pace next;
                next.kind = verb == "sleep" ? Pace::Kind::sleep
                            : verb == "await-closed" ? Pace::Kind::closed
                                                     : Pace::Kind::requests;
                auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), next.count);
                if (ec != std::errc{} || p != rest.data() + rest.size() || rest.empty() || next.count == 0)
                    return std::unexpected(std::string(verb) + " needs a positive number: " + line);
                // Ends the current piece and files it under the pause that came before it. The
                // directives "text a", "sleep 50", "text b" give {none, a} here and {sleep 50, b}
                // after the loop. A pause ahead of all text gives an empty first piece.
                pieces->push_back({pause, std::move(out)});
                // A moved-from string has an unspecified value, so it is emptied before more is
                // appended.
                out.clear();
                pause = next;
                continue;
            }
            if (verb == "repeat") {
                std::size_t gap = rest.find(' ');
                std::string_view number = rest.substr(0, gap);
                auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
                // The space after the count is required, but the text behind it may be empty. A
                // count of 0 is accepted and adds no bytes.
                if (ec != std::errc{} || p != number.data() + number.size() ||
                    gap == std::string_view::npos)
                    return std::unexpected("repeat needs a count and a text: " + line);
                rest = rest.substr(gap + 1);
            } else if (verb != "text" && verb != "line") {
                return std::unexpected("unknown generate directive: " + line);
            }
            // In a repeat, ${I} is the number of the repetition (0, 1, 2, ...): the text
            // is expanded in the pieces between its occurrences.
            constexpr std::string_view INDEX = "${I}";
            // Only repeat gives ${I} this meaning; in text and line it is looked up in vars like
            // any other name.
            if (verb == "repeat" && rest.find(INDEX) != std::string_view::npos) {
                std::vector<std::string> parts;
                for (std::size_t from = 0;;) {
                    std::size_t at = rest.find(INDEX, from);
                    // n occurrences give n + 1 parts, some perhaps empty. a${I}b gives a and b,
                    // and a count of 3 then writes a0ba1ba2b.
                    auto part = expand(rest.substr(from, at == std::string_view::npos ? at : at - from), vars, true);
                    if (!part) return std::unexpected(part.error());
                    parts.push_back(std::move(*part));
                    if (at == std::string_view::npos) break;
                    from = at + INDEX.size();
                }
                for (std::size_t k = 0; k < count; ++k) {
                    const std::string number = std::to_string(k);
                    for (std::size_t p = 0; p < parts.size(); ++p) {
                        if (p > 0) out += number;
                        out += parts[p];
                    }
                }
                continue;
            }
            // Expanded once, ahead of the repetition, so a bad variable is an error even with a
            // count of 0.
            auto piece = expand(rest, vars, true);
            if (!piece) return std::unexpected(piece.error());
            if (verb == "line") *piece += '\n';
            out.reserve(out.size() + piece->size() * count);
            for (std::size_t k = 0; k < count; ++k) out += *piece;
        }
        if (pieces) {
            // Pushed even when out is empty, so that a pause on the last line is not lost. The
            // returned empty string only signals success, since the bytes are in pieces.
            pieces->push_back({pause, std::move(out)});
            return std::string();
        }
        return out;
    }
    const std::string_view eol = section.crlf ? "\r\n" : "\n";
    for (std::size_t k = 0; k < section.lines.size(); ++k) {
        auto text = expand(section.lines[k], vars, section.mode == TextMode::escaped);
        if (!text) return std::unexpected(text.error());
        out += *text;
        // nonewline touches the last line only: lines a and b give a, eol, b. A section without
        // lines gives no bytes at all.
        if (k + 1 < section.lines.size() || !section.nonewline) out += eol;
    }
    if (pieces) {
        pieces->push_back({std::nullopt, std::move(out)});
        return std::string();
    }
    return out;
}

}  // namespace

// Without a piece list the pause directives are errors, since a single string cannot express them.
std::expected<std::string, std::string> render(const TextSection& section, const Vars& vars) {
    return render_section(section, vars, nullptr);
}

// The string render_section returns is empty on success and is not used; on an error the pieces
// gathered so far are dropped.
std::expected<std::vector<PacedPiece>, std::string> render_paced(const TextSection& section, const Vars& vars) {
    std::vector<PacedPiece> pieces;
    auto done = render_section(section, vars, &pieces);
    if (!done) return std::unexpected(done.error());
    return pieces;
}

std::expected<std::vector<StripRule>, std::string> parse_strip_rules(const TextSection& section, const Vars& vars) {
    std::vector<StripRule> rules;
    for (const std::string& line : section.lines) {
        if (line.empty() || line.starts_with('#')) continue;
        // Escapes stay off so that backslashes reach the regular expression unchanged. $& and $1
        // pass through too, because only ${ starts a variable.
        auto text = expand(line, vars, false);
        if (!text) return std::unexpected(text.error());
        // When expansion leaves nothing, [0] reads the terminating null character, and the size
        // check below refuses the line.
        const char delimiter = (*text)[0];
        const std::size_t middle = text->find(delimiter, 1);
        if (text->size() < 3 || text->back() != delimiter || middle == std::string::npos || middle == text->size() - 1)
            return std::unexpected("strip lines are /REGEX/REPLACEMENT/, not: " + line);
        // For /ab/X/ the size is 6 and middle is 3: the pattern is the 2 characters from 1, ab,
        // and the replacement the 6 - 3 - 2 = 1 character from 4, X.
        StripRule rule{text->substr(1, middle - 1), text->substr(middle + 1, text->size() - middle - 2)};
        // The delimiter cannot be escaped, so one more of it inside the line is an error and not
        // part of the replacement.
        if (rule.replacement.find(delimiter) != std::string::npos)
            return std::unexpected("strip lines are /REGEX/REPLACEMENT/, not: " + line);
        try {
            // Compiled only to report a bad pattern together with its line; apply_strip_rules
            // compiles it again.
            std::regex check(rule.pattern);
        } catch (const std::regex_error& e) {
            return std::unexpected("bad regular expression in strip line " + line + ": " + e.what());
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Each rule works on the output of the one before it, so the order of the rules matters.
std::expected<std::string, std::string> apply_strip_rules(const std::vector<StripRule>& rules, std::string text) {
    for (const StripRule& rule : rules) {
        try {
            // std::regex can throw while matching as well as while compiling, for instance when a
            // match grows too complex, so both stand inside the try.
            text = std::regex_replace(text, std::regex(rule.pattern), rule.replacement);
        } catch (const std::regex_error& e) {
            return std::unexpected("strip rule /" + rule.pattern + "/ failed: " + e.what());
        }
    }
    return text;
}

// Gives one element per line, without a line ending. Blank lines and lines starting with # are not
// skipped but become elements too.
std::expected<std::vector<std::string>, std::string> render_lines(const TextSection& section,
                                                                  const Vars& vars) {
    std::vector<std::string> out;
    for (const std::string& line : section.lines) {
        auto text = expand(line, vars, section.mode == TextMode::escaped);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

std::expected<Case, std::string> load_case(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open case file " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string content = buffer.str();

    Case c;
    c.path = path;
    std::size_t slash = path.find_last_of('/');
    c.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (c.name.ends_with(".case")) c.name.resize(c.name.size() - 5);

    std::vector<std::string> lines;
    // A final line feed adds no empty line, while blank lines in between are kept.
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }

    std::vector<std::string> seen;
    // These three have no TextSection in Case; their lines become plain fields after the loop.
    TextSection description;
    TextSection exit_section;
    TextSection peak_section;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int line_no = static_cast<int>(i) + 1;
        // Holds between sections only: inside a section the inner loop below takes such lines as
        // content.
        if (line.empty() || line.starts_with('#')) continue;
        if (!line.starts_with('<') || !line.ends_with('>') || line.starts_with("</"))
            return std::unexpected(at_line(path, line_no, "text outside a section: " + line));

        std::vector<std::string> words = split_words(std::string_view(line).substr(1, line.size() - 2));
        if (words.empty()) return std::unexpected(at_line(path, line_no, "empty section tag"));
        const std::string name = words[0];
        const SectionRule* rule = nullptr;
        for (const SectionRule& r : section_rules())
            if (r.name == name) rule = &r;
        if (!rule) return std::unexpected(at_line(path, line_no, "unknown section <" + name + ">"));
        for (const std::string& s : seen)
            if (s == name) return std::unexpected(at_line(path, line_no, "repeated section <" + name + ">"));
        seen.push_back(name);

        TextSection* slot = name == "description"   ? &description
                            : name == "exit"        ? &exit_section
                            : name == "daemon-peak" ? &peak_section
                                                    : section_slot(c, name);
        slot->present = true;
        std::size_t first_attribute = 1;
        if (name == "file") {
            // <file NAME attributes...>: a plain name, inside ${CASE_TMP}.
            if (words.size() < 2 || words[1].find('/') != std::string::npos || words[1] == "." || words[1] == "..")
                return std::unexpected(at_line(path, line_no, "<file> needs a file name without /"));
            c.file_name = words[1];
            first_attribute = 2;
        }
        for (std::size_t w = first_attribute; w < words.size(); ++w) {
            const std::string& a = words[w];
            bool allowed = false;
            for (std::string_view r : rule->attributes) allowed = allowed || r == a;
            if (!allowed)
                return std::unexpected(at_line(path, line_no, "<" + name + "> does not take " + a));
            // mode holds one value, so of escaped and generate the later word wins.
            if (a == "escaped") slot->mode = TextMode::escaped;
            if (a == "generate") slot->mode = TextMode::generate;
            if (a == "crlf") slot->crlf = true;
            if (a == "nonewline") slot->nonewline = true;
            if (a == "headers") slot->headers = true;
            if (a == "demo") slot->demo = true;
        }
        // The generate branch of render_section does not look at these two flags, so they are
        // refused here instead of being silently ignored.
        if (slot->mode == TextMode::generate && (slot->crlf || slot->nonewline))
            return std::unexpected(at_line(path, line_no, "generate takes no crlf or nonewline"));

        const std::string closing = "</" + name + ">";
        slot->first_line = line_no + 1;
        std::size_t j = i + 1;
        // Only a line equal to the whole closing tag ends the section. The test sees lines of the
        // case file alone, so a closing tag inside an included file is content.
        for (; j < lines.size() && lines[j] != closing; ++j) {
            auto included = include_files(lines[j], c.path);
            if (!included) return std::unexpected(at_line(path, static_cast<int>(j) + 1, included.error()));
            // An included file of several lines gives several content lines.
            for (std::size_t start = 0;;) {
                std::size_t end = included->find('\n', start);
                // An empty included text still gives one empty line.
                slot->lines.push_back(included->substr(start, end == std::string::npos ? end : end - start));
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
        if (j == lines.size())
            return std::unexpected(at_line(path, line_no, "missing " + closing));
        // Leaves i on the closing tag; the loop's ++i moves past it.
        i = j;
    }

    for (const std::string& l : description.lines) c.description += l + "\n";
    if (exit_section.present) {
        std::string text;
        // Lines are joined without a separator and the result must be one number, so an empty
        // section or a stray space is an error.
        for (const std::string& l : exit_section.lines) text += l;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), c.exit_status);
        if (ec != std::errc{} || p != text.data() + text.size() || text.empty())
            return std::unexpected(at_line(path, exit_section.first_line, "exit needs one number"));
    }
    if (peak_section.present) {
        std::string text;
        for (const std::string& l : peak_section.lines) text += l;
        // Being unsigned, this type makes from_chars refuse a minus sign.
        std::size_t peak = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), peak);
        if (ec != std::errc{} || p != text.data() + text.size() || text.empty())
            return std::unexpected(at_line(path, peak_section.first_line, "daemon-peak needs one number"));
        c.daemon_peak = peak;
    }
    // Has to run before the checks below, which read the close_stdout it sets.
    if (auto ok = apply_options(c); !ok) return std::unexpected(ok.error());
    if (c.close_stdout && c.stdout_text.present)
        return std::unexpected(path + ": close-stdout leaves no stdout to compare");
    if (c.daemon.demo && c.requests.present)
        return std::unexpected(path + ": requests to the demo daemon are not recorded");
    if (c.daemon.demo && c.daemon_peak)
        return std::unexpected(path + ": the demo daemon's open requests are not counted");
    return c;
}

}  // namespace kavra::e2e
