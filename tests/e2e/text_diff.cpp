/*
 * Turns two unequal texts into a report a person can read. It first locates the differing byte and
 * quotes both texts around it, then compares them line by line: equal lines at both ends are set
 * aside, a longest-common-subsequence table over the middle yields an edit script, and the script
 * is printed as unified-diff hunks. Lines are views into the caller's texts, so no line is copied
 * until it is shown. Fixed limits bound both the table and the number of lines printed.
 */
#include "text_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kavra::e2e {
namespace {

// Lines keep their line feed, so that "x" at the end differs from "x\n".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // "a\nb" gives "a\n" and "b"; an empty text gives no lines, and a final line feed does not add
    // an empty one.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string show_line(char mark, std::string_view line) {
    bool has_lf = line.ends_with('\n');
    if (has_lf) line.remove_suffix(1);
    std::string out(1, mark);
    out += visible(line);
    if (!has_lf) out += "   [no line feed at end]";
    return out + "\n";
}

// Longest-common-subsequence table sizes above this get only the first difference.
constexpr std::size_t MAX_DIFF_CELLS = 16u * 1024 * 1024;
// Counts lines over all hunks together, without their @@ headers.
constexpr std::size_t MAX_REPORT_LINES = 120;
constexpr std::size_t CONTEXT = 3;

}  // namespace

std::string visible(std::string_view text, std::size_t limit) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit is on the escaped output and is tested before each byte, so a four-character
        // escape can overshoot it by up to three. The number in the note counts input bytes not
        // shown.
        if (out.size() >= limit) {
            out += "... (" + std::to_string(text.size() - i) + " more bytes)";
            break;
        }
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\x";
                    out += HEX[c >> 4];
                    out += HEX[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string describe_difference(std::string_view stream, std::string_view expected, std::string_view actual) {
    if (expected == actual) return {};
    std::string report;

    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::size_t line = 1 + static_cast<std::size_t>(std::count(actual.begin(), actual.begin() + at, '\n'));
    std::size_t line_start = actual.rfind('\n', at == 0 ? 0 : at - 1);
    line_start = (at == 0 || line_start == std::string_view::npos) ? 0 : line_start + 1;
    report += std::string(stream) + ": first difference at byte " + std::to_string(at) + " (line " +
              std::to_string(line) + ", column " + std::to_string(at - line_start + 1) + "); expected " +
              std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) + "\n";
    // With at = 100 the excerpt starts at byte 60 and spans up to 120 bytes. A text that ends
    // where the other goes on has nothing to quote.
    auto excerpt = [&](std::string_view text) {
        if (at >= text.size()) return std::string("<end of text>");
        std::size_t from = at > 40 ? at - 40 : 0;
        return (from > 0 ? "..." : "") + visible(text.substr(from, 120), 200);
    };
    report += "  expected: " + excerpt(expected) + "\n";
    report += "  actual:   " + excerpt(actual) + "\n";

    std::vector<std::string_view> a = split_lines(expected);
    std::vector<std::string_view> b = split_lines(actual);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    // Bounded by what the prefix left over, so no line is counted twice: for "x" against "x", "x"
    // the prefix is 1, the suffix 0, and one added line remains.
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const std::size_t n = a.size() - prefix - suffix;
    const std::size_t m = b.size() - prefix - suffix;
    // 4095 differing lines on each side need 4096 * 4096 cells, exactly the limit, and still get a
    // diff.
    if ((n + 1) * (m + 1) > MAX_DIFF_CELLS) {
        report += "  (texts too large for a line diff)\n";
        return report;
    }

    // LCS table over the differing middle part; lcs[i][j] for a[i..], b[j..].
    std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
    auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
    // Filled from the last cell backwards, since each one reads its neighbours below, to the right
    // and diagonally. The extra row and column stay 0 and stand for an exhausted side.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            cell(i, j) = a[prefix + i] == b[prefix + j] ? cell(i + 1, j + 1) + 1
                                                        : std::max(cell(i + 1, j), cell(i, j + 1));

    // The whole edit script: ' ' kept, '-' expected only, '+' actual only.
    struct Edit {
        char kind;
        // Indexes into a and b. For a line present on one side only, the other index names the
        // next line not yet consumed there, which the hunk header relies on.
        std::size_t ai, bi;
    };
    std::vector<Edit> edits;
    for (std::size_t k = 0; k < prefix; ++k) edits.push_back({' ', k, k});
    std::size_t i = 0, j = 0;
    // On a tie the expected line goes first, so a replaced line reads as '-' followed by '+'. The
    // tests of i and j come before the table lookups and keep them inside the table.
    while (i < n || j < m) {
        if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
            edits.push_back({' ', prefix + i++, prefix + j++});
        } else if (i < n && (j == m || cell(i + 1, j) >= cell(i, j + 1))) {
            edits.push_back({'-', prefix + i++, prefix + j});
        } else {
            edits.push_back({'+', prefix + i, prefix + j++});
        }
    }
    for (std::size_t k = 0; k < suffix; ++k)
        edits.push_back({' ', a.size() - suffix + k, b.size() - suffix + k});

    report += "--- expected " + std::string(stream) + "\n+++ actual " + std::string(stream) + "\n";
    std::size_t shown = 0;
    for (std::size_t k = 0; k < edits.size();) {
        if (edits[k].kind == ' ') {
            ++k;
            continue;
        }
        // One hunk: from CONTEXT lines before this change to CONTEXT lines after the
        // last change that lies within 2*CONTEXT kept lines of the previous one.
        std::size_t begin = k >= CONTEXT ? k - CONTEXT : 0;
        std::size_t end = k;
        // Kept lines since the last change. Changes with six between them share a hunk; the
        // seventh ends the search, so the contexts of two hunks cannot overlap.
        std::size_t quiet = 0;
        for (std::size_t x = k; x < edits.size(); ++x) {
            if (edits[x].kind != ' ') {
                end = x + 1;
                quiet = 0;
            } else if (++quiet > 2 * CONTEXT) {
                break;
            }
        }
        end = std::min(edits.size(), end + CONTEXT);
        std::size_t a_count = 0, b_count = 0;
        for (std::size_t x = begin; x < end; ++x) {
            if (edits[x].kind != '+') ++a_count;
            if (edits[x].kind != '-') ++b_count;
        }
        // As in diff -u, an empty side names the line before it.
        std::size_t a_start = edits[begin].ai + (a_count ? 1 : 0);
        // Indexes start at 0 and headers at 1, hence the addition; for an empty side the index
        // already equals the number of the line before. Expected "x\n" against an empty text gives
        // "-1,1 +0,0".
        std::size_t b_start = edits[begin].bi + (b_count ? 1 : 0);
        report += "@@ -" + std::to_string(a_start) + "," + std::to_string(a_count) + " +" +
                  std::to_string(b_start) + "," + std::to_string(b_count) + " @@\n";
        for (std::size_t x = begin; x < end; ++x) {
            if (++shown > MAX_REPORT_LINES) {
                report += "  (diff cut short)\n";
                return report;
            }
            const Edit& e = edits[x];
            report += show_line(e.kind, e.kind == '+' ? b[e.bi] : a[e.ai]);
        }
        // Continues after the trailing context, which holds no further change. end lies beyond k,
        // so the loop advances.
        k = end;
    }
    return report;
}

}  // namespace kavra::e2e
