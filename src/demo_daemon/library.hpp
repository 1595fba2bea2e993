// The sample library that the demo daemon serves: workspaces, media sources, videos
// with their transcripts and moments, and background tasks, read once from a JSON file
// and never changed afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kavra::demo {

// The transcript layers every video has, in the order the daemon lists them.
inline constexpr std::array<std::string_view, 3> TRANSCRIPT_LAYERS{"raw", "clean", "search"};
// The layer that video searches read: merged, normalised windows.
inline constexpr std::size_t SEARCH_LAYER = 2;
// The layer that moment evidence and range inspections quote: short, readable segments.
inline constexpr std::size_t EVIDENCE_LAYER = 1;

// What a moment is evidence of; the moment search scopes select by it.
inline constexpr std::array<std::string_view, 3> MOMENT_MODALITIES{"spoken", "visual", "people"};

// The three kinds of analysis a video goes through; each is "ready", "pending" or "failed".
inline constexpr std::array<std::string_view, 3> INDEX_KINDS{"transcript", "visual", "faces"};
inline constexpr std::array<std::string_view, 3> INDEX_STATES{"ready", "pending", "failed"};
// Positions in the two lists above.
inline constexpr std::size_t TRANSCRIPT_INDEX = 0;
inline constexpr std::size_t READY = 0;
inline constexpr std::size_t PENDING = 1;
inline constexpr std::size_t FAILED = 2;

// The position of a name in one of the lists above.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

struct Segment {
    double start = 0.0;
    double end = 0.0;
    std::vector<std::string> words;  // of the text, for searches
    json::Value record;              // as served
};

struct Moment {
    std::string id;
    std::string video_id;
    std::string bucket;
    std::size_t modality = 0;  // index into MOMENT_MODALITIES
    double start = 0.0;
    double end = 0.0;
    std::string label;
    std::vector<std::string> people;
    std::vector<std::string> words;  // of label, description, bucket, tags and people
    json::Value record;              // as served, with "videoId"
};

struct Video {
    std::string id;
    std::string workspace_id;  // empty for a video outside every workspace
    std::string source_id;
    std::string title;
    std::string language;
    double duration = 0.0;
    std::array<std::size_t, 3> index_state{};         // per INDEX_KINDS, into INDEX_STATES
    std::array<std::vector<Segment>, 3> transcripts;  // per TRANSCRIPT_LAYERS
    std::vector<Moment> moments;
    std::vector<std::string> title_words;     // title and file name
    std::vector<std::string> metadata_words;  // title, description and tags
    json::Object metadata;                    // the file's fields without transcripts and moments
};

struct Workspace {
    std::string id;
    std::string name;
    json::Object record;
};

struct Source {
    std::string id;
    std::string workspace_id;
    std::string name;
    std::string status;
    json::Object record;
};

struct Task {
    std::string id;
    std::string workspace_id;
    std::string status;
    json::Object record;
};

struct Library {
    std::string initial_workspace_id;
    std::vector<Workspace> workspaces;
    std::vector<Source> sources;
    std::vector<Video> videos;
    std::vector<Task> tasks;

    const Workspace* find_workspace(std::string_view id) const;
    const Source* find_source(std::string_view id) const;
    const Video* find_video(std::string_view id) const;
    // The moment and the video that holds it.
    std::optional<std::pair<const Video*, const Moment*>> find_moment(std::string_view id) const;
};

// Reads a library from its JSON text; the error names the faulty member
// ("videos[2].sourceId names an unknown source: src-x").
std::expected<Library, std::string> load_library(std::string_view text);
// Reads the file and then its text; the error starts with the path.
std::expected<Library, std::string> load_library_file(const std::string& path);

// The words of a text as searches compare them: runs of letters and digits (any
// non-ASCII character counts as a letter, except general and CJK punctuation), ASCII
// letters in lower case.
std::vector<std::string> words_of(std::string_view text);

// Whether two words match: equal, or equal but for a plural "s".
bool words_match(std::string_view a, std::string_view b);

}  // namespace kavra::demo
