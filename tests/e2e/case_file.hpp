// One end-to-end case: what to start kavra-mcp with and what it must produce.
// The file format is described in tests/e2e/README.md.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::e2e {

// ${NAME} values known while a case runs (DAEMON_URL, DAEMON_PORT, DEAD_PORT, CASES_DIR,
// CASE_TMP, and ID inside the daemon script).
using Vars = std::map<std::string, std::string, std::less<>>;

enum class TextMode { plain, escaped, generate };

// A section whose content becomes bytes once the variables are known.
struct TextSection {
    bool present = false;
    TextMode mode = TextMode::plain;
    bool crlf = false;
    bool nonewline = false;
    bool headers = false;  // <requests headers> only
    bool demo = false;     // <daemon demo> only
    std::vector<std::string> lines;
    int first_line = 0;  // line number in the case file of the first content line
};

struct Case {
    std::string path;
    std::string name;
    std::string description;
    TextSection args;
    TextSection env;
    TextSection options;
    TextSection stdin_text;
    TextSection daemon;
    TextSection stdout_text;
    TextSection stderr_text;
    TextSection requests;
    TextSection file_text;  // <file NAME>: NAME in file_name
    std::string file_name;
    TextSection strip;
    int exit_status = 0;
    std::optional<std::size_t> daemon_peak;  // <daemon-peak>

    // From <options>.
    bool close_stdout = false;
    std::optional<int> closed_fd;  // close-fd N: the program starts with descriptor N closed
    std::optional<std::string> argv0;
    int timeout_seconds = 60;
    std::optional<long> max_rss_mib;  // peak resident memory allowed to the program
    std::optional<std::string> no_valgrind;  // why the case is not run under valgrind
};

std::expected<Case, std::string> load_case(const std::string& path);

// Replaces ${NAME} by its value (an unknown name is an error) and, when `escapes` is
// set, turns \n \r \t \\ \$ and \xHH into their bytes.
std::expected<std::string, std::string> expand(std::string_view text, const Vars& vars,
                                               bool escapes);

// The bytes of a text section: plain and escaped lines each end with a line feed
// (CR LF with crlf, the last one dropped with nonewline); generate sections are built
// from their text/line/repeat directives.
std::expected<std::string, std::string> render(const TextSection& section, const Vars& vars);

// A pause in a <stdin generate> section: the bytes after it wait until the fake daemon
// has received `count` requests in total, until `count` exchanges have been closed by
// the client before their answer was complete, or for `count` milliseconds.
struct Pace {
    enum class Kind { requests, closed, sleep };
    Kind kind = Kind::sleep;
    std::size_t count = 0;
};
// Standard input in pieces: each piece's bytes follow its pause (none for the first).
struct PacedPiece {
    std::optional<Pace> pause;
    std::string data;
};
// The bytes of a stdin section; a generate section may hold the pauses
// await-requests N, await-closed N and sleep MS, which start a new piece. Every other
// section is one piece.
std::expected<std::vector<PacedPiece>, std::string> render_paced(const TextSection& section, const Vars& vars);

// One <strip> line, "/REGEX/REPLACEMENT/" with any delimiter in place of "/".
struct StripRule {
    std::string pattern;
    std::string replacement;
};
std::expected<std::vector<StripRule>, std::string> parse_strip_rules(const TextSection& section, const Vars& vars);
// The text with every rule applied in order (ECMAScript regular expressions; the
// replacement may name the match as $& and its groups as $1, $2, ...).
std::expected<std::string, std::string> apply_strip_rules(const std::vector<StripRule>& rules, std::string text);

// The lines of a list section (args, env, demo daemon arguments), each expanded.
std::expected<std::vector<std::string>, std::string> render_lines(const TextSection& section,
                                                                  const Vars& vars);

}  // namespace kavra::e2e
