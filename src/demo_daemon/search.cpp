/*
 * Turns a query into distinct terms, marks which of them a text's words hold, and picks the videos
 * to look through. The flags stay parallel to the term list throughout: match_terms makes them for
 * one text, merge gathers them over several texts, and matched_terms and count_true read the
 * gathered result.
 */
#include "demo_daemon/search.hpp"

#include <algorithm>

#include "demo_daemon/params.hpp"
#include "demo_daemon/views.hpp"

namespace kavra::demo {

namespace {

// Words a search ignores.
constexpr std::array<std::string_view, 24> STOP_WORDS{
    "a",  "an", "and", "are", "at", "be",  "by",   "for",  "from", "in",    "is", "it",
    "of", "on", "or",  "the", "to", "was", "with", "show", "find", "where", "me", "my"};

}  // namespace

std::vector<std::string> terms_of(std::string_view query) {
    std::vector<std::string> all;
    std::vector<std::string> terms;
    for (std::string& w : words_of(query)) {
        if (std::find(all.begin(), all.end(), w) != all.end()) continue;
        all.push_back(w);
        // Stop words stay in `all` as the fallback: "show me the harbor" leaves harbor alone,
        // while "where is it" keeps all three words.
        if (std::find(STOP_WORDS.begin(), STOP_WORDS.end(), w) == STOP_WORDS.end()) {
            terms.push_back(std::move(w));
        }
    }
    return terms.empty() ? all : terms;
}

Match match_terms(const std::vector<std::string>& terms, const std::vector<std::string>& words) {
    Match m{std::vector<bool>(terms.size(), false), false};
    for (std::size_t t = 0; t < terms.size(); ++t) {
        for (const std::string& w : words) {
            if (words_match(terms[t], w)) {
                m.terms[t] = true;
                m.any = true;
                break;
            }
        }
    }
    return m;
}

void merge(std::vector<bool>& into, const Match& match) {
    // Both vectors must come from the same terms, as match.terms is read up to the length of
    // `into`.
    for (std::size_t i = 0; i < into.size(); ++i) into[i] = into[i] || match.terms[i];
}

json::Array matched_terms(const std::vector<std::string>& terms, const std::vector<bool>& hit) {
    json::Array out;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (hit[i]) out.emplace_back(terms[i]);
    }
    return out;
}

std::size_t count_true(const std::vector<bool>& flags) {
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

std::expected<std::vector<const Video*>, Failure> search_candidates(
    const State& state, const std::optional<std::string>& video_id) {
    // A named video is looked up in the library whatever workspace is active; an unknown id fails
    // rather than finding nothing.
    if (!video_id) return videos_in(state.library(), state.active_workspace_id());
    const Video* v = state.library().find_video(*video_id);
    if (v == nullptr) return Fail(not_found("video", *video_id));
    return std::vector<const Video*>{v};
}

}  // namespace kavra::demo
