/*
 * Builds a Library from JSON text, finds records in it by id, and splits and compares words.
 * load_library parses the text and runs one loader each for workspaces, sources, videos and tasks,
 * in that order, because the later ones check their references against what the earlier ones
 * stored. A loader copies the members it has checked into a struct and keeps a JSON object beside
 * them for the replies. Errors travel up as text, and the first one ends the load. The word lists
 * of segments, moments and videos are filled by words_of during loading.
 */
#include "demo_daemon/library.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "json/read.hpp"
#include "text/text.hpp"

namespace kavra::demo {

namespace {

// Why the library text cannot be used.
using Refusal = std::unexpected<std::string>;

// An empty path stands for the root, so no dot is written: "" and "sources" give "sources", while
// "videos[2]" and "title" give "videos[2].title".
std::string member_path(std::string_view path, std::string_view name) {
    std::string out(path);
    if (!out.empty()) out += '.';
    out += name;
    return out;
}

std::string element_path(std::string_view path, std::size_t i) {
    return std::string(path) + '[' + std::to_string(i) + ']';
}

// The pointer leads into v, so v has to stay alive while the object is read.
std::expected<const json::Object*, std::string> as_object(const json::Value& v,
                                                          std::string_view path) {
    if (const json::Object* o = v.if_object()) return o;
    return Refusal(std::string(path) + " must be an object");
}

// Null counts as missing only for an optional array. A required array that is null goes on to the
// type check and is refused as not being an array.
std::expected<const json::Array*, std::string> array_member(const json::Object& o,
                                                            std::string_view name,
                                                            std::string_view path, bool required) {
    // Callers get the address of this one empty array and can loop over it without a null check.
    // Static keeps it alive after the return.
    static const json::Array empty;
    const json::Value* v = o.find(name);
    if (v == nullptr || (v->is_null() && !required)) {
        if (required) return Refusal(member_path(path, name) + " is required");
        return &empty;
    }
    if (const json::Array* a = v->if_array()) return a;
    return Refusal(member_path(path, name) + " must be an array");
}

// A text that must be present and not empty.
std::expected<std::string, std::string> text_member(const json::Object& o, std::string_view name,
                                                    std::string_view path) {
    // Record ids are read through here, so an id from the library text is never empty.
    const json::Value* v = o.find(name);
    if (v == nullptr || v->is_null()) return Refusal(member_path(path, name) + " is required");
    const std::string* s = v->if_string();
    if (s == nullptr) return Refusal(member_path(path, name) + " must be a string");
    if (s->empty()) return Refusal(member_path(path, name) + " must not be empty");
    return *s;
}

// Missing, null and "" all come back as an empty string, so callers treat empty as not given. A
// value of another type is still refused.
std::expected<std::string, std::string> optional_text_member(const json::Object& o,
                                                             std::string_view name,
                                                             std::string_view path) {
    const json::Value* v = o.find(name);
    if (v == nullptr || v->is_null()) return std::string();
    const std::string* s = v->if_string();
    if (s == nullptr) return Refusal(member_path(path, name) + " must be a string");
    return *s;
}

// Reads times and durations in seconds, hence no negative values. Zero passes.
std::expected<double, std::string> number_member(const json::Object& o, std::string_view name,
                                                 std::string_view path) {
    const json::Value* v = o.find(name);
    if (v == nullptr || v->is_null()) return Refusal(member_path(path, name) + " is required");
    if (!v->is_number()) return Refusal(member_path(path, name) + " must be a number");
    double d = v->to_double();
    if (d < 0.0) return Refusal(member_path(path, name) + " must not be negative");
    return d;
}

// One element that is not a string refuses the whole list, and the message gives its index. A
// missing list is empty.
std::expected<std::vector<std::string>, std::string> text_list_member(const json::Object& o,
                                                                      std::string_view name,
                                                                      std::string_view path) {
    auto list = array_member(o, name, path, false);
    if (!list) return Refusal(list.error());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        const std::string* s = (**list)[i].if_string();
        if (s == nullptr) {
            return Refusal(element_path(member_path(path, name), i) + " must be a string");
        }
        out.push_back(*s);
    }
    return out;
}

// Checks that an id is not used twice among the records of one kind.
std::expected<void, std::string> claim_id(std::set<std::string>& seen, const std::string& id,
                                          std::string_view kind) {
    // second tells whether the id was new. load_library hands the same set to all the loaders, so
    // an id is also refused when a record of another kind has it, and the message names the kind
    // of the later record.
    if (!seen.insert(id).second) return Refusal("duplicate " + std::string(kind) + " id: " + id);
    return {};
}

// Adds to out without clearing it, so several texts can feed one list. A word that occurs twice is
// kept twice.
void append_words(std::vector<std::string>& out, std::string_view text) {
    for (std::string& w : words_of(text)) out.push_back(std::move(w));
}

std::expected<Segment, std::string> load_segment(const json::Value& v, const std::string& path) {
    auto o = as_object(v, path);
    if (!o) return Refusal(o.error());
    auto start = number_member(**o, "start", path);
    if (!start) return Refusal(start.error());
    auto end = number_member(**o, "end", path);
    if (!end) return Refusal(end.error());
    // A segment of zero length is accepted.
    if (*end < *start) return Refusal(path + ".end must not be before start");
    const json::Value* text = (*o)->find("text");
    // Read without text_member, because an empty text is allowed here and gives a segment with no
    // words.
    if (text == nullptr || !text->is_string()) return Refusal(path + ".text must be a string");
    Segment seg;
    seg.start = *start;
    seg.end = *end;
    seg.words = words_of(text->as_string());
    // Starts from a copy of the source object, so members that this code does not read are kept
    // too.
    json::Object record = **o;
    // Times are always served as floating-point seconds.
    record.insert("start", *start);
    record.insert("end", *end);
    seg.record = std::move(record);
    return seg;
}

// The video's id is passed in by load_video, so a moment belongs to the video it is nested in.
std::expected<Moment, std::string> load_moment(const json::Value& v, const std::string& path,
                                               const std::string& video_id) {
    auto o = as_object(v, path);
    if (!o) return Refusal(o.error());
    const json::Object& m = **o;
    Moment moment;
    moment.video_id = video_id;
    auto id = text_member(m, "id", path);
    if (!id) return Refusal(id.error());
    moment.id = *id;
    auto bucket = text_member(m, "bucket", path);
    if (!bucket) return Refusal(bucket.error());
    moment.bucket = *bucket;
    auto modality = text_member(m, "modality", path);
    if (!modality) return Refusal(modality.error());
    auto modality_index = index_of(MOMENT_MODALITIES, *modality);
    if (!modality_index) {
        return Refusal(path + ".modality must be spoken, visual or people (got '" + *modality + "')");
    }
    // Stored as a position in MOMENT_MODALITIES, so reordering that list changes what the number
    // means.
    moment.modality = *modality_index;
    auto start = number_member(m, "startTime", path);
    if (!start) return Refusal(start.error());
    auto end = number_member(m, "endTime", path);
    if (!end) return Refusal(end.error());
    if (*end < *start) return Refusal(path + ".endTime must not be before startTime");
    moment.start = *start;
    moment.end = *end;
    auto label = text_member(m, "label", path);
    if (!label) return Refusal(label.error());
    moment.label = *label;
    auto description = optional_text_member(m, "description", path);
    if (!description) return Refusal(description.error());
    auto people = text_list_member(m, "people", path);
    if (!people) return Refusal(people.error());
    moment.people = *people;
    auto tags = text_list_member(m, "tags", path);
    if (!tags) return Refusal(tags.error());

    // Label, description, bucket, tags and people share one list, so a matching word does not tell
    // which of them it came from.
    append_words(moment.words, moment.label);
    append_words(moment.words, *description);
    append_words(moment.words, moment.bucket);
    for (const std::string& t : *tags) append_words(moment.words, t);
    for (const std::string& p : moment.people) append_words(moment.words, p);

    json::Object record = m;
    record.insert("videoId", video_id);
    record.insert("startTime", *start);
    record.insert("endTime", *end);
    moment.record = std::move(record);
    return moment;
}

// The indexing states of a video (`src` at `path`) into video.index_state; a kind that
// is not named is ready. Their served form.
std::expected<json::Object, std::string> load_indexing(const json::Object& src, const std::string& path,
                                                       Video& video) {
    // Only the names in INDEX_KINDS are looked up. Another name in the object is ignored, unlike
    // an unknown transcript layer, which is refused.
    const json::Value* indexing_value = src.find("indexing");
    const std::string indexing_path = path + ".indexing";
    if (indexing_value != nullptr && !indexing_value->is_null()) {
        auto io = as_object(*indexing_value, indexing_path);
        if (!io) return Refusal(io.error());
        for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
            auto state = optional_text_member(**io, INDEX_KINDS[k], indexing_path);
            if (!state) return Refusal(state.error());
            // Missing, null or empty leaves index_state[k] as it was when the video was
            // constructed.
            if (state->empty()) continue;
            auto state_index = index_of(INDEX_STATES, *state);
            if (!state_index) {
                return Refusal(member_path(indexing_path, INDEX_KINDS[k]) +
                             " must be ready, pending or failed (got '" + *state + "')");
            }
            video.index_state[k] = *state_index;
        }
    }
    // Written from index_state and not copied from src, so the object names every kind even when
    // the source had no indexing member.
    json::Object indexing;
    for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
        indexing.insert(std::string(INDEX_KINDS[k]), INDEX_STATES[video.index_state[k]]);
    }
    return indexing;
}

// The transcripts of a video, one array of segments per layer, into video.transcripts;
// a missing layer is empty.
std::expected<void, std::string> load_transcripts(const json::Object& src, const std::string& path, Video& video) {
    const json::Value* transcripts = src.find("transcripts");
    const std::string transcripts_path = path + ".transcripts";
    if (transcripts == nullptr || transcripts->is_null()) return {};
    auto to = as_object(*transcripts, transcripts_path);
    if (!to) return Refusal(to.error());
    // Walks the layers present in the source and not the known ones, so a misspelt name is refused
    // and does not pass for an empty layer.
    for (const json::Member& layer : **to) {
        auto layer_index = index_of(TRANSCRIPT_LAYERS, layer.name);
        if (!layer_index) {
            return Refusal(transcripts_path + " has an unknown layer: " + layer.name);
        }
        const std::string layer_path = member_path(transcripts_path, layer.name);
        // A layer may be left out, but one that is given as null is refused here.
        const json::Array* segments = layer.value.if_array();
        if (segments == nullptr) return Refusal(layer_path + " must be an array");
        for (std::size_t i = 0; i < segments->size(); ++i) {
            auto seg = load_segment((*segments)[i], element_path(layer_path, i));
            if (!seg) return Refusal(seg.error());
            // Segments keep the order of the array.
            video.transcripts[*layer_index].push_back(std::move(*seg));
        }
    }
    return {};
}

// Needs a library whose workspaces and sources are already loaded. It only returns the video;
// load_videos adds it once its ids are claimed.
std::expected<Video, std::string> load_video(const json::Value& v, const std::string& path,
                                             const Library& library) {
    auto o = as_object(v, path);
    if (!o) return Refusal(o.error());
    const json::Object& src = **o;
    Video video;
    auto id = text_member(src, "id", path);
    if (!id) return Refusal(id.error());
    video.id = *id;
    auto workspace_id = text_member(src, "workspaceId", path);
    if (!workspace_id) return Refusal(workspace_id.error());
    if (library.find_workspace(*workspace_id) == nullptr) {
        return Refusal(path + ".workspaceId names an unknown workspace: " + *workspace_id);
    }
    video.workspace_id = *workspace_id;
    auto source_id = text_member(src, "sourceId", path);
    if (!source_id) return Refusal(source_id.error());
    const Source* source = library.find_source(*source_id);
    if (source == nullptr) return Refusal(path + ".sourceId names an unknown source: " + *source_id);
    // Both ids can exist and still not belong together. This check makes a video's workspace the
    // same as its source's.
    if (source->workspace_id != video.workspace_id) {
        return Refusal(path + ".sourceId names a source of another workspace: " + *source_id);
    }
    video.source_id = *source_id;
    auto title = text_member(src, "title", path);
    if (!title) return Refusal(title.error());
    video.title = *title;
    auto duration = number_member(src, "durationSeconds", path);
    if (!duration) return Refusal(duration.error());
    video.duration = *duration;
    auto language = optional_text_member(src, "language", path);
    if (!language) return Refusal(language.error());
    // The default also reaches the served metadata, which takes its language from this field.
    video.language = language->empty() ? "en" : *language;
    auto description = optional_text_member(src, "description", path);
    if (!description) return Refusal(description.error());
    auto file_name = optional_text_member(src, "fileName", path);
    if (!file_name) return Refusal(file_name.error());
    auto tags = text_list_member(src, "tags", path);
    if (!tags) return Refusal(tags.error());

    auto indexing = load_indexing(src, path, video);
    if (!indexing) return Refusal(indexing.error());
    // Has to run before the segment counts are taken from video.transcripts below.
    if (auto loaded = load_transcripts(src, path, video); !loaded) return Refusal(loaded.error());

    auto moments = array_member(src, "moments", path, false);
    if (!moments) return Refusal(moments.error());
    for (std::size_t i = 0; i < (*moments)->size(); ++i) {
        // Uses video.id, which is already set at this point.
        auto moment = load_moment((**moments)[i], element_path(path + ".moments", i), video.id);
        if (!moment) return Refusal(moment.error());
        video.moments.push_back(std::move(*moment));
    }

    // The title goes into both lists, the file name only into title_words, and the description and
    // tags only into metadata_words.
    append_words(video.title_words, video.title);
    append_words(video.title_words, *file_name);
    append_words(video.metadata_words, video.title);
    append_words(video.metadata_words, *description);
    for (const std::string& t : *tags) append_words(video.metadata_words, t);

    json::Object served;
    // Transcripts and moments are left out because the metadata carries their counts instead.
    // Other members pass through, whether this code reads them or not.
    for (const json::Member& m : src) {
        if (m.name != "transcripts" && m.name != "moments") served.insert(m.name, m.value);
    }
    // These follow the copied members: the duration as a double, the language with its default
    // applied and the indexing with every kind named.
    served.insert("durationSeconds", video.duration);
    served.insert("language", video.language);
    served.insert("indexing", std::move(*indexing));
    json::Object segment_counts;
    // l indexes TRANSCRIPT_LAYERS and video.transcripts alike, as in load_transcripts. An empty
    // layer is listed with a count of 0.
    for (std::size_t l = 0; l < TRANSCRIPT_LAYERS.size(); ++l) {
        segment_counts.insert(std::string(TRANSCRIPT_LAYERS[l]), video.transcripts[l].size());
    }
    served.insert("transcriptSegments", std::move(segment_counts));
    served.insert("momentCount", video.moments.size());
    video.metadata = std::move(served);
    return video;
}

// Decides by code point whether a character belongs to a word. In ASCII only letters and digits
// do, so "clip_01" splits into "clip" and "01", and "don't" into "don" and "t".
bool is_word_char(char32_t cp) {
    if (cp < 0x80) return text::is_ascii_alpha(cp) || text::is_ascii_digit(cp);
    // Latin-1 punctuation and symbols, general punctuation, CJK punctuation and
    // full-width punctuation separate words like ASCII punctuation does.
    if (cp >= 0xA0 && cp <= 0xBF) return false;
    // The multiplication and division signs, which sit among the accented letters of Latin-1.
    if (cp == 0xD7 || cp == 0xF7) return false;
    if (cp >= 0x2000 && cp <= 0x206F) return false;
    if (cp >= 0x3000 && cp <= 0x303F) return false;
    // Ends just before the full-width digits, which start at 0xFF10 and remain word characters.
    if (cp >= 0xFF01 && cp <= 0xFF0F) return false;
    // Accented letters and CJK characters end up here. A run of CJK text without punctuation or
    // spaces is therefore a single word.
    return true;
}

}  // namespace

// Returns a pointer into workspaces, or null when no id matches. It is good only while that
// element stays where it is.
const Workspace* Library::find_workspace(std::string_view id) const {
    for (const Workspace& w : workspaces) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

const Source* Library::find_source(std::string_view id) const {
    for (const Source& s : sources) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const Video* Library::find_video(std::string_view id) const {
    for (const Video& v : videos) {
        if (v.id == id) return &v;
    }
    return nullptr;
}

// Goes through the moments of each video in turn and returns the owning video as well, so the
// caller need not look it up. In a loaded library moment ids are unique, so the first hit is the
// only one.
std::optional<std::pair<const Video*, const Moment*>> Library::find_moment(
    std::string_view id) const {
    for (const Video& v : videos) {
        for (const Moment& m : v.moments) {
            if (m.id == id) return std::pair{&v, &m};
        }
    }
    return std::nullopt;
}

namespace {

// The workspaces of the library (at least one) and the active one.
std::expected<void, std::string> load_workspaces(const json::Object& root, Library& library,
                                                 std::set<std::string>& ids) {
    auto workspaces = array_member(root, "workspaces", "", true);
    if (!workspaces) return Refusal(workspaces.error());
    // The first workspace is the default active one, so front() below needs an element to read.
    if ((*workspaces)->empty()) return Refusal("workspaces must not be empty");
    for (std::size_t i = 0; i < (*workspaces)->size(); ++i) {
        const std::string path = element_path("workspaces", i);
        auto o = as_object((**workspaces)[i], path);
        if (!o) return Refusal(o.error());
        Workspace w;
        auto id = text_member(**o, "id", path);
        if (!id) return Refusal(id.error());
        auto claimed = claim_id(ids, *id, "workspace");
        if (!claimed) return Refusal(claimed.error());
        auto name = text_member(**o, "name", path);
        if (!name) return Refusal(name.error());
        w.id = *id;
        w.name = *name;
        w.record = **o;
        library.workspaces.push_back(std::move(w));
    }

    // Read after the loop because the id may name any workspace of the list.
    auto active = optional_text_member(root, "activeWorkspaceId", "");
    if (!active) return Refusal(active.error());
    if (active->empty()) {
        library.initial_workspace_id = library.workspaces.front().id;
    } else if (library.find_workspace(*active) == nullptr) {
        return Refusal("activeWorkspaceId names an unknown workspace: " + *active);
    } else {
        library.initial_workspace_id = *active;
    }
    return {};
}

std::expected<void, std::string> load_sources(const json::Object& root, Library& library, std::set<std::string>& ids) {
    // The array has to be present but, unlike workspaces, may be empty.
    auto sources = array_member(root, "sources", "", true);
    if (!sources) return Refusal(sources.error());
    for (std::size_t i = 0; i < (*sources)->size(); ++i) {
        const std::string path = element_path("sources", i);
        auto o = as_object((**sources)[i], path);
        if (!o) return Refusal(o.error());
        Source s;
        auto id = text_member(**o, "id", path);
        if (!id) return Refusal(id.error());
        auto claimed = claim_id(ids, *id, "source");
        if (!claimed) return Refusal(claimed.error());
        auto workspace_id = text_member(**o, "workspaceId", path);
        if (!workspace_id) return Refusal(workspace_id.error());
        if (library.find_workspace(*workspace_id) == nullptr) {
            return Refusal(path + ".workspaceId names an unknown workspace: " + *workspace_id);
        }
        auto name = text_member(**o, "name", path);
        if (!name) return Refusal(name.error());
        auto status = optional_text_member(**o, "status", path);
        if (!status) return Refusal(status.error());
        s.id = *id;
        s.workspace_id = *workspace_id;
        s.name = *name;
        // Any text is accepted as a status. "offline" is the one that video_warnings looks for.
        s.status = status->empty() ? "watching" : *status;
        s.record = **o;
        // Puts the default into the record too, so a source without a status is served as
        // "watching".
        s.record.insert("status", s.status);
        library.sources.push_back(std::move(s));
    }
    return {};
}

std::expected<void, std::string> load_videos(const json::Object& root, Library& library, std::set<std::string>& ids) {
    auto videos = array_member(root, "videos", "", true);
    if (!videos) return Refusal(videos.error());
    for (std::size_t i = 0; i < (*videos)->size(); ++i) {
        auto video = load_video((**videos)[i], element_path("videos", i), library);
        if (!video) return Refusal(video.error());
        // Claimed only after the whole video has been read, so a fault inside a video is reported
        // ahead of a duplicate id.
        auto claimed = claim_id(ids, video->id, "video");
        if (!claimed) return Refusal(claimed.error());
        // Checked across videos, so two videos cannot share a moment id.
        for (const Moment& m : video->moments) {
            auto moment_claimed = claim_id(ids, m.id, "moment");
            if (!moment_claimed) return Refusal(moment_claimed.error());
        }
        library.videos.push_back(std::move(*video));
    }
    return {};
}

std::expected<void, std::string> load_tasks(const json::Object& root, Library& library, std::set<std::string>& ids) {
    // The one optional array at the top level: missing or null means no tasks.
    auto tasks = array_member(root, "backgroundTasks", "", false);
    if (!tasks) return Refusal(tasks.error());
    for (std::size_t i = 0; i < (*tasks)->size(); ++i) {
        const std::string path = element_path("backgroundTasks", i);
        auto o = as_object((**tasks)[i], path);
        if (!o) return Refusal(o.error());
        Task t;
        auto id = text_member(**o, "id", path);
        if (!id) return Refusal(id.error());
        auto claimed = claim_id(ids, *id, "task");
        if (!claimed) return Refusal(claimed.error());
        auto workspace_id = text_member(**o, "workspaceId", path);
        if (!workspace_id) return Refusal(workspace_id.error());
        if (library.find_workspace(*workspace_id) == nullptr) {
            return Refusal(path + ".workspaceId names an unknown workspace: " + *workspace_id);
        }
        // Required, but not compared with a list of known values.
        auto status = text_member(**o, "status", path);
        if (!status) return Refusal(status.error());
        t.id = *id;
        t.workspace_id = *workspace_id;
        t.status = *status;
        t.record = **o;
        library.tasks.push_back(std::move(t));
    }
    return {};
}

}  // namespace

std::expected<Library, std::string> load_library(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return Refusal("not JSON: " + parsed.error());
    // The path is a phrase here, so the message reads "the library must be an object".
    auto top = as_object(*parsed, "the library");
    if (!top) return Refusal(top.error());
    // Refers into parsed, which has to stay alive until the loaders are done.
    const json::Object& root = **top;
    Library library;
    std::set<std::string> ids;
    // In this order: a source names its workspace, a video its source.
    for (auto load : {load_workspaces, load_sources, load_videos, load_tasks}) {
        // A loader that fails may already have filled part of library, which is dropped with this
        // return.
        if (auto loaded = load(root, library, ids); !loaded) return Refusal(loaded.error());
    }
    return library;
}

std::expected<Library, std::string> load_library_file(const std::string& path) {
    // Binary mode hands the bytes over as they are, without newline translation on platforms that
    // do it.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Refusal(path + ": " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, and ferror tells the two apart.
    // It has to be asked before fclose, after which f must not be used.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return Refusal(path + ": read failed");
    auto library = load_library(text);
    // load_library sees only the text, so the file's path is put in front here.
    if (!library) return Refusal(path + ": " + library.error());
    return library;
}

// Walks the phrase one UTF-8 sequence at a time, gathers word characters and ends a word at each
// separator. "Hello, World 2" gives "hello", "world" and "2"; an empty phrase or one of separators
// alone gives no words.
std::vector<std::string> words_of(std::string_view phrase) {
    std::vector<std::string> words;
    std::string word;
    std::size_t i = 0;
    while (i < phrase.size()) {
        const text::Utf8Sequence sequence = text::decode_utf8_at(phrase, i);
        // An invalid sequence is judged as the replacement character, which is_word_char accepts,
        // so broken bytes stay inside a word and do not split it.
        const char32_t cp = sequence.valid ? sequence.code_point : text::REPLACEMENT_CHARACTER;
        if (is_word_char(cp)) {
            // Copies the original bytes and lowers only ASCII letters, so "É" and "é" remain
            // different.
            for (std::size_t k = 0; k < sequence.length; ++k) word += text::to_lower_ascii(phrase[i + k]);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is emptied before the next word.
            word.clear();
        }
        // Relies on length being at least 1 for invalid sequences too, as the loop would otherwise
        // not end.
        i += sequence.length;
    }
    // A phrase that ends in a word character has no separator to close its last word.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Treats words as equal when they differ by one trailing "s" on either side: "interview" matches
// "interviews", but "box" does not match "boxes", which is two letters longer. Case matters, so
// both words should come from words_of.
bool words_match(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // The size test comes first and ensures that b has a last character for back() to read.
    if (a.size() + 1 == b.size() && b.back() == 's' && b.starts_with(a)) return true;
    if (b.size() + 1 == a.size() && a.back() == 's' && a.starts_with(b)) return true;
    return false;
}

}  // namespace kavra::demo
