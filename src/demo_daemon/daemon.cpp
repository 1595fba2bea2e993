#include "demo_daemon/daemon.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <span>
#include <utility>

namespace kavra::demo {

namespace {

using Fail = std::unexpected<Failure>;

// Search sources the daemon knows, in the order it lists them.
constexpr std::array<std::string_view, 6> SEARCH_SOURCES{"semantic",      "vision", "audio",
                                                         "transcription", "face",   "video"};
// The moment modality that each of "audio", "vision" and "face" searches.
struct MomentSource {
    std::string_view source;
    std::size_t modality;  // into MOMENT_MODALITIES
};
constexpr std::array<MomentSource, 3> MOMENT_SOURCES{{{"audio", 0}, {"vision", 1}, {"face", 2}}};

// Moment search scopes; each needs some kinds of indexing to be complete.
struct Scope {
    std::string_view name;
    std::array<bool, 3> modalities;   // per MOMENT_MODALITIES
    std::array<bool, 3> needs_index;  // per INDEX_KINDS
};
constexpr std::array<Scope, 4> SCOPES{{
    {"all", {true, true, true}, {true, true, true}},
    {"spoken", {true, false, false}, {true, false, false}},
    {"visual", {false, true, false}, {false, true, false}},
    {"people", {false, false, true}, {false, false, true}},
}};

// How the health summary names each kind of indexing.
constexpr std::array<std::string_view, 3> INDEX_KIND_LABELS{"transcription", "visual analysis",
                                                            "people detection"};

// Background task states the library context counts.
constexpr std::array<std::string_view, 4> TASK_STATES{"running", "queued", "completed", "failed"};

constexpr std::array<std::string_view, 4> BOOTSTRAP_STEPS{"config", "database", "library",
                                                          "search_index"};

constexpr std::array<std::string_view, 3> REVIEW_TARGET_KINDS{"video", "moment", "scene"};
constexpr std::array<std::string_view, 3> SEQUENCE_KINDS{
    "generate_montage_draft", "recompose_montage_draft", "add_selection_to_montage"};
constexpr std::array<std::string_view, 2> EXPORT_KINDS{"quick_export_clips",
                                                       "prepare_export_package"};

// Words a search ignores.
constexpr std::array<std::string_view, 24> STOP_WORDS{
    "a",  "an", "and", "are", "at", "be",  "by",   "for",  "from", "in",    "is", "it",
    "of", "on", "or",  "the", "to", "was", "with", "show", "find", "where", "me", "my"};

// Defaults for counts the caller leaves out.
constexpr std::uint64_t DEFAULT_SEARCH_LIMIT = 10;
constexpr std::uint64_t DEFAULT_MOMENTS_LIMIT = 50;
constexpr std::uint64_t DEFAULT_INSPECT_MOMENTS = 10;
constexpr std::size_t INSPECT_EXCERPT_SEGMENTS = 5;
constexpr std::size_t MATCHES_PER_RESULT = 5;
constexpr std::size_t RANGE_SEGMENTS_MAX = 200;
constexpr std::size_t RECENT_PROPOSALS = 5;
constexpr double NEARBY_SECONDS = 30.0;

Failure invalid(std::string message) { return {"invalid_params", std::move(message)}; }

Failure not_found(std::string_view what, std::string_view id) {
    return {"not_found", std::string(what) + " not found: " + std::string(id)};
}

std::string join(std::span<const std::string_view> names, std::string_view last_sep) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += (i + 1 == names.size()) ? last_sep : ", ";
        out += names[i];
    }
    return out;
}

std::string choice_message(std::string_view name, std::span<const std::string_view> allowed,
                           std::string_view got) {
    const std::string_view last_sep = allowed.size() == 2 ? " or " : ", or ";
    return std::string(name) + " must be " + join(allowed, last_sep) + " (got '" +
           std::string(got) + "')";
}

// The params of a method: an object. Methods without params also take null.
std::expected<const json::Object*, Failure> params_object(const json::Value& params) {
    static const json::Object empty;
    if (params.is_null()) return &empty;
    if (const json::Object* o = params.if_object()) return o;
    return Fail(invalid("params must be an object"));
}

std::expected<std::string, Failure> required_text(const json::Object& o, std::string_view name) {
    const json::Value* v = o.find(name);
    if (v == nullptr || v->is_null()) return Fail(invalid(std::string(name) + " is required"));
    if (!v->is_string()) return Fail(invalid(std::string(name) + " must be a string"));
    return v->as_string();
}

std::expected<std::optional<std::string>, Failure> optional_text(const json::Object& o,
                                                                 std::string_view name) {
    const json::Value* v = o.find(name);
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return Fail(invalid(std::string(name) + " must be a string"));
    return std::optional<std::string>(v->as_string());
}

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// A text that must hold more than white space.
std::expected<std::string, Failure> required_words(const json::Object& o, std::string_view name) {
    auto text = required_text(o, name);
    if (!text) return text;
    if (is_blank(*text)) return Fail(invalid(std::string(name) + " is required"));
    return text;
}

std::expected<std::uint64_t, Failure> optional_count(const json::Object& o, std::string_view name,
                                                     std::uint64_t fallback) {
    const json::Value* v = o.find(name);
    if (v == nullptr || v->is_null()) return fallback;
    if (v->is_u64()) return v->as_u64();
    if (v->is_i64()) return Fail(invalid(std::string(name) + " must not be negative"));
    return Fail(invalid(std::string(name) + " must be an integer"));
}

std::expected<std::optional<double>, Failure> optional_number(const json::Object& o,
                                                              std::string_view name) {
    const json::Value* v = o.find(name);
    if (v == nullptr || v->is_null()) return std::optional<double>();
    if (!v->is_number()) return Fail(invalid(std::string(name) + " must be a number"));
    return std::optional<double>(v->to_double());
}

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

json::Value optional_value(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
}

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Which query words a list of words holds.
struct Match {
    std::vector<bool> terms;
    bool any = false;
};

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

void merge(std::vector<bool>& into, const Match& m) {
    for (std::size_t i = 0; i < into.size(); ++i) into[i] = into[i] || m.terms[i];
}

json::Array matched_terms(const std::vector<std::string>& terms, const std::vector<bool>& hit) {
    json::Array out;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (hit[i]) out.emplace_back(terms[i]);
    }
    return out;
}

std::size_t count_true(const std::vector<bool>& v) {
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), true));
}

// The query's distinct words, without the little words that every text holds (unless
// the query has nothing else).
std::vector<std::string> terms_of(std::string_view query) {
    std::vector<std::string> all;
    std::vector<std::string> terms;
    for (std::string& w : words_of(query)) {
        if (std::find(all.begin(), all.end(), w) != all.end()) continue;
        all.push_back(w);
        if (std::find(STOP_WORDS.begin(), STOP_WORDS.end(), w) == STOP_WORDS.end()) {
            terms.push_back(std::move(w));
        }
    }
    return terms.empty() ? all : terms;
}

const std::string* text_field(const json::Object& record, std::string_view name) {
    const json::Value* v = record.find(name);
    return v != nullptr ? v->if_string() : nullptr;
}

const std::string* text_field(const json::Value& record, std::string_view name) {
    const json::Object* o = record.if_object();
    return o != nullptr ? text_field(*o, name) : nullptr;
}

double moment_confidence(const Moment& m) {
    const json::Value* v = m.record.find("score");
    return v != nullptr && v->is_number() ? v->to_double() : 0.5;
}

bool overlaps(double a_start, double a_end, double b_start, double b_end) {
    return a_start < b_end && b_start < a_end;
}

std::vector<const Moment*> by_start_time(const Video& video) {
    std::vector<const Moment*> out;
    for (const Moment& m : video.moments) out.push_back(&m);
    std::stable_sort(out.begin(), out.end(),
                     [](const Moment* a, const Moment* b) { return a->start < b->start; });
    return out;
}

}  // namespace

struct Daemon::Method {
    std::string_view name;
    Outcome (Daemon::*handler)(const json::Value&);
};

std::string Answer::body() const {
    std::string out;
    out.reserve(size());
    out += head;
    out += middle;
    out += tail;
    return out;
}

std::expected<void, std::string> add_synthetic_video(Library& library,
                                                     const SyntheticTranscript& synthetic) {
    if (library.find_video(SYNTHETIC_VIDEO_ID) != nullptr) {
        return std::unexpected("the library already has a video with the id " +
                               std::string(SYNTHETIC_VIDEO_ID));
    }
    Video video;
    video.id = SYNTHETIC_VIDEO_ID;
    video.title = "Synthetic benchmark transcript";
    video.language = SYNTHETIC_LANGUAGE;
    video.duration = synthetic.duration;
    json::Object indexing;
    for (std::string_view kind : INDEX_KINDS) indexing.insert(std::string(kind), "ready");
    json::Object segment_counts;
    for (std::string_view layer : TRANSCRIPT_LAYERS) {
        segment_counts.insert(std::string(layer), synthetic.segment_count());
    }
    video.metadata = json::Object{
        {"id", video.id},
        {"workspaceId", nullptr},
        {"sourceId", nullptr},
        {"title", video.title},
        {"description", "Generated at start-up for transcript benchmarks."},
        {"durationSeconds", video.duration},
        {"language", video.language},
        {"indexing", std::move(indexing)},
        {"transcriptSegments", std::move(segment_counts)},
        {"momentCount", 0},
        {"tags", json::Array{}},
    };
    library.videos.push_back(std::move(video));
    return {};
}

Daemon::Daemon(Library library, std::optional<SyntheticTranscript> synthetic)
    : library_(std::move(library)),
      synthetic_(std::move(synthetic)),
      started_(std::chrono::steady_clock::now()),
      active_workspace_id_(library_.initial_workspace_id) {}

// ---- Envelope ----------------------------------------------------------------

Answer Daemon::answer(std::string_view body) {
    auto bad_request = [](std::string message) {
        Answer a;
        a.status = 400;
        a.content_type = "text/plain; charset=utf-8";
        a.summary = "400 " + message;
        a.head = std::move(message);
        a.head += '\n';
        return a;
    };
    auto parsed = json::parse(body);
    if (!parsed) return bad_request("request body is not JSON: " + parsed.error());
    const json::Object* record = parsed->if_object();
    if (record == nullptr) return bad_request("request body must be a JSON object");
    const json::Value* kind = record->find("kind");
    if (kind != nullptr && !kind->is_null() &&
        !(kind->is_string() && kind->as_string() == "request")) {
        return bad_request("request kind must be \"request\"");
    }
    const json::Value* id = record->find("id");
    if (id == nullptr || !id->is_u64()) {
        return bad_request("request id must be an unsigned 64-bit integer");
    }
    const json::Value* method = record->find("method");
    if (method == nullptr || !method->is_string()) {
        return bad_request("request method must be a string");
    }
    static const json::Value no_params;
    const json::Value* params = record->find("params");
    if (params == nullptr) params = &no_params;

    const std::string& name = method->as_string();
    std::string prefix = "id=" + std::to_string(id->as_u64()) + " " + name;
    if (name == "db.get_video_transcript") {
        if (auto fast = synthetic_answer(id->as_u64(), *params)) {
            fast->summary = prefix + " ok (pre-serialised)";
            return std::move(*fast);
        }
    }
    Outcome outcome = call(name, *params);
    Answer a;
    if (outcome) {
        a.summary = prefix + " ok";
        json::Object reply{{"id", id->as_u64()}, {"ok", true}};
        reply.insert("data", std::move(*outcome));
        a.head = json::to_compact(reply);
    } else {
        a.summary = prefix + " " + outcome.error().code + ": " + outcome.error().message;
        a.head = json::to_compact(json::Object{
            {"id", id->as_u64()},
            {"ok", false},
            {"data",
             json::Object{{"code", outcome.error().code}, {"message", outcome.error().message}}}});
    }
    return a;
}

// The reply to a transcript request for the synthetic video: the pre-serialised data
// with the layer and the id spliced in. Null for any other request, and for a request
// the normal path must refuse.
std::optional<Answer> Daemon::synthetic_answer(std::uint64_t id, const json::Value& params) const {
    if (!synthetic_) return std::nullopt;
    const json::Value* video = params.find("videoId");
    if (video == nullptr || !video->is_string() || video->as_string() != SYNTHETIC_VIDEO_ID) {
        return std::nullopt;
    }
    std::string_view layer = "search";
    if (const json::Value* l = params.find("layer"); l != nullptr && !l->is_null()) {
        if (!l->is_string() || !index_of(TRANSCRIPT_LAYERS, l->as_string())) return std::nullopt;
        layer = l->as_string();
    }
    Answer a;
    a.head = "{\"data\":";
    a.head += transcript_data_head(SYNTHETIC_LANGUAGE);
    json::write_string(layer, a.head);
    a.middle = synthetic_->tail();
    a.tail = ",\"id\":" + std::to_string(id) + ",\"ok\":true}";
    return a;
}

Outcome Daemon::call(std::string_view method, const json::Value& params) {
    static constexpr std::array<Method, 20> METHODS{{
        {"system.get_status", &Daemon::get_status},
        {"app.list_workspaces", &Daemon::list_workspaces},
        {"app.get_active_workspace", &Daemon::get_active_workspace},
        {"app.set_active_workspace", &Daemon::set_active_workspace},
        {"agent.get_library_context", &Daemon::get_library_context},
        {"library.get_library_health_summary", &Daemon::get_library_health_summary},
        {"db.get_sources", &Daemon::get_sources},
        {"search.search_videos", &Daemon::search_videos},
        {"agent.search_moments", &Daemon::search_moments},
        {"db.get_video", &Daemon::get_video},
        {"agent.inspect_video", &Daemon::inspect_video},
        {"agent.inspect_moment", &Daemon::inspect_moment},
        {"db.get_video_transcript", &Daemon::get_video_transcript},
        {"db.get_video_moments", &Daemon::get_video_moments},
        {"background_tasks.list_background_tasks", &Daemon::list_background_tasks},
        {"agent.propose_review_queue", &Daemon::propose_review_queue},
        {"agent.propose_selects", &Daemon::propose_selects},
        {"agent.propose_sequence", &Daemon::propose_sequence},
        {"agent.propose_export", &Daemon::propose_export},
        {"agent.propose_previs_analysis", &Daemon::propose_previs_analysis},
    }};
    for (const Method& m : METHODS) {
        if (m.name == method) return (this->*m.handler)(params);
    }
    return Fail(Failure{"unknown_method", "unknown method: " + std::string(method)});
}

// ---- Shared pieces -----------------------------------------------------------------

std::string Daemon::active_workspace_id() const {
    std::lock_guard lock(mutex_);
    return active_workspace_id_;
}

std::vector<const Video*> Daemon::videos_in(std::string_view workspace_id) const {
    std::vector<const Video*> out;
    for (const Video& v : library_.videos) {
        if (v.workspace_id == workspace_id) out.push_back(&v);
    }
    return out;
}

json::Array Daemon::sources_of(std::string_view workspace_id) const {
    json::Array out;
    for (const Source& s : library_.sources) {
        if (s.workspace_id != workspace_id) continue;
        json::Object record = s.record;
        std::size_t count = 0;
        for (const Video& v : library_.videos) count += v.source_id == s.id ? 1 : 0;
        record.insert("videoCount", count);
        out.emplace_back(std::move(record));
    }
    return out;
}

json::Value Daemon::workspace_record(const Workspace& workspace, std::string_view active_id) const {
    json::Object record = workspace.record;
    record.insert("isActive", workspace.id == active_id);
    record.insert("videoCount", videos_in(workspace.id).size());
    record.insert("sourceCount", sources_of(workspace.id).size());
    return record;
}

std::string Daemon::transcript_status(const Video& video) const {
    if (synthetic_ && video.id == SYNTHETIC_VIDEO_ID) return "ready";
    return std::string(INDEX_STATES[video.index_state[TRANSCRIPT_INDEX]]);
}

// Segments of one layer that overlap [from, to), at most `max` of them.
json::Array Daemon::transcript_segments(const Video& video, std::size_t layer, double from,
                                        double to, std::size_t max) const {
    json::Array out;
    if (synthetic_ && video.id == SYNTHETIC_VIDEO_ID) {
        const auto& spans = synthetic_->spans;
        auto first = std::lower_bound(
            spans.begin(), spans.end(), from,
            [](const SyntheticTranscript::Span& s, double t) { return s.end <= t; });
        for (auto it = first; it != spans.end() && out.size() < max && it->start < to; ++it) {
            out.push_back(synthetic_->segment(static_cast<std::size_t>(it - spans.begin())));
        }
        return out;
    }
    for (const Segment& s : video.transcripts[layer]) {
        if (out.size() >= max) break;
        if (overlaps(s.start, s.end, from, to)) out.push_back(s.record);
    }
    return out;
}

json::Value Daemon::health_summary(const Workspace& workspace) const {
    const std::vector<const Video*> videos = videos_in(workspace.id);
    json::Object indexing;
    json::Object coverage;
    json::Array issues;
    bool warning = false;
    bool pending = false;
    std::array<std::array<std::size_t, 3>, 3> counts{};  // [kind][state]
    std::size_t moment_count = 0;
    double total_duration = 0.0;
    for (const Video* v : videos) {
        for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) ++counts[k][v->index_state[k]];
        moment_count += v->moments.size();
        total_duration += v->duration;
    }
    for (const Source& s : library_.sources) {
        if (s.workspace_id != workspace.id || s.status != "offline") continue;
        warning = true;
        issues.emplace_back(json::Object{
            {"severity", "warning"},
            {"code", "source_offline"},
            {"sourceId", s.id},
            {"message", "source '" + s.name + "' is offline; its media cannot be read"}});
    }
    for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
        json::Object states;
        for (std::size_t st = 0; st < INDEX_STATES.size(); ++st) {
            states.insert(std::string(INDEX_STATES[st]), counts[k][st]);
        }
        indexing.insert(std::string(INDEX_KINDS[k]), std::move(states));
        coverage.insert(std::string(INDEX_KINDS[k]),
                        videos.empty() ? 0.0
                                       : round3(static_cast<double>(counts[k][READY]) /
                                                static_cast<double>(videos.size())));
        const std::string label(INDEX_KIND_LABELS[k]);
        if (std::size_t n = counts[k][PENDING]; n > 0) {
            pending = true;
            issues.emplace_back(json::Object{
                {"severity", "info"},
                {"code", "indexing_pending"},
                {"kind", INDEX_KINDS[k]},
                {"message", std::to_string(n) + (n == 1 ? " video is" : " videos are") +
                                " waiting for " + label}});
        }
        if (std::size_t n = counts[k][FAILED]; n > 0) {
            warning = true;
            issues.emplace_back(json::Object{
                {"severity", "warning"},
                {"code", "indexing_failed"},
                {"kind", INDEX_KINDS[k]},
                {"message",
                 std::to_string(n) + (n == 1 ? " video" : " videos") + " failed " + label}});
        }
    }
    for (const Task& t : library_.tasks) {
        if (t.workspace_id != workspace.id || t.status != "failed") continue;
        warning = true;
        std::string message = "background task failed";
        if (const std::string* label = text_field(t.record, "label")) message += ": " + *label;
        if (const std::string* error = text_field(t.record, "error")) message += ": " + *error;
        issues.emplace_back(json::Object{{"severity", "warning"},
                                         {"code", "task_failed"},
                                         {"taskId", t.id},
                                         {"message", std::move(message)}});
    }
    const bool searchable = counts[0][0] == videos.size() && counts[1][0] == videos.size();
    return json::Object{
        {"workspaceId", workspace.id},
        {"workspaceName", workspace.name},
        {"status", warning   ? "needs_attention"
                   : pending ? "indexing"
                             : "healthy"},
        {"videoCount", videos.size()},
        {"sourceCount", sources_of(workspace.id).size()},
        {"momentCount", moment_count},
        {"totalDurationSeconds", round3(total_duration)},
        {"indexing", std::move(indexing)},
        {"coverage", std::move(coverage)},
        {"searchReadiness", searchable ? "ready" : "partial"},
        {"issues", std::move(issues)},
    };
}

// ---- Status and workspaces ---------------------------------------------------------

Outcome Daemon::get_status(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    json::Array steps;
    for (std::string_view step : BOOTSTRAP_STEPS) {
        steps.emplace_back(json::Object{{"name", step}, {"state", "done"}});
    }
    const double uptime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return json::Object{
        {"status", "ready"},
        {"running", true},
        {"name", DAEMON_NAME},
        {"version", DAEMON_VERSION},
        {"bootstrapPhase", "ready"},
        {"bootstrap", json::Object{{"phase", "ready"},
                                   {"completedSteps", BOOTSTRAP_STEPS.size()},
                                   {"totalSteps", BOOTSTRAP_STEPS.size()},
                                   {"steps", std::move(steps)}}},
        {"activeWorkspaceId", active_workspace_id()},
        {"pid", static_cast<std::int64_t>(getpid())},
        {"uptimeSeconds", round3(uptime)},
        {"library", json::Object{{"workspaces", library_.workspaces.size()},
                                 {"sources", library_.sources.size()},
                                 {"videos", library_.videos.size()}}},
    };
}

Outcome Daemon::list_workspaces(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    const std::string active = active_workspace_id();
    json::Array out;
    for (const Workspace& w : library_.workspaces) out.push_back(workspace_record(w, active));
    return out;
}

Outcome Daemon::get_active_workspace(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    const std::string active = active_workspace_id();
    return workspace_record(*library_.find_workspace(active), active);
}

Outcome Daemon::set_active_workspace(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto id = required_text(**p, "id");
    if (!id) return Fail(id.error());
    if (const json::Value* options = (*p)->find("options");
        options != nullptr && !options->is_null() && !options->is_object()) {
        return Fail(invalid("options must be an object"));
    }
    const Workspace* workspace = library_.find_workspace(*id);
    if (workspace == nullptr) return Fail(not_found("workspace", *id));
    {
        std::lock_guard lock(mutex_);
        active_workspace_id_ = workspace->id;
    }
    return workspace_record(*workspace, workspace->id);
}

// ---- Library overview --------------------------------------------------------------

Outcome Daemon::get_library_context(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    const std::string active = active_workspace_id();
    const Workspace& workspace = *library_.find_workspace(active);

    std::array<std::size_t, TASK_STATES.size()> task_counts{};
    json::Array active_tasks;
    std::size_t total = 0;
    for (const Task& t : library_.tasks) {
        if (t.workspace_id != active) continue;
        ++total;
        if (auto state = index_of(TASK_STATES, t.status)) ++task_counts[*state];
        if (t.status == "running" || t.status == "queued") active_tasks.push_back(t.record);
    }
    json::Object tasks{{"total", total}, {"active", std::move(active_tasks)}};
    for (std::size_t i = 0; i < TASK_STATES.size(); ++i) {
        tasks.insert(std::string(TASK_STATES[i]), task_counts[i]);
    }

    std::size_t transcribed = 0;
    std::size_t moments = 0;
    std::vector<std::string> people;
    const std::vector<const Video*> videos = videos_in(active);
    for (const Video* v : videos) {
        transcribed += v->index_state[TRANSCRIPT_INDEX] == READY ? 1 : 0;
        moments += v->moments.size();
        for (const Moment& m : v->moments) {
            for (const std::string& person : m.people) {
                if (std::find(people.begin(), people.end(), person) == people.end()) {
                    people.push_back(person);
                }
            }
        }
    }
    json::Array search_sources;
    for (std::string_view s : SEARCH_SOURCES) search_sources.emplace_back(s);
    json::Array layers;
    for (std::string_view l : TRANSCRIPT_LAYERS) layers.emplace_back(l);

    json::Array recent;
    std::size_t proposal_count = 0;
    {
        std::lock_guard lock(mutex_);
        proposal_count = proposals_.size();
        const std::size_t from =
            proposals_.size() > RECENT_PROPOSALS ? proposals_.size() - RECENT_PROPOSALS : 0;
        for (std::size_t i = proposals_.size(); i > from; --i) {
            const Proposal& pr = proposals_[i - 1];
            recent.emplace_back(json::Object{{"proposalId", pr.id},
                                             {"proposalType", pr.type},
                                             {"title", pr.title},
                                             {"status", "pending_approval"},
                                             {"createdAt", pr.created_at}});
        }
    }

    return json::Object{
        {"activeWorkspace", workspace_record(workspace, active)},
        {"health", health_summary(workspace)},
        {"sources", sources_of(active)},
        {"backgroundTasks", std::move(tasks)},
        {"capabilities", json::Object{{"videos", videos.size()},
                                      {"transcribedVideos", transcribed},
                                      {"moments", moments},
                                      {"people", people.size()},
                                      {"searchSources", std::move(search_sources)},
                                      {"transcriptLayers", std::move(layers)}}},
        {"pendingProposals", proposal_count},
        {"recentProposals", std::move(recent)},
    };
}

Outcome Daemon::get_library_health_summary(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    return health_summary(*library_.find_workspace(active_workspace_id()));
}

Outcome Daemon::get_sources(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    return sources_of(active_workspace_id());
}

Outcome Daemon::list_background_tasks(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    const std::string active = active_workspace_id();
    json::Array out;
    for (const Task& t : library_.tasks) {
        if (t.workspace_id == active) out.push_back(t.record);
    }
    return out;
}

// ---- Searches ----------------------------------------------------------------------

Outcome Daemon::search_videos(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    const json::Value* options_value = (*p)->find("options");
    if (options_value == nullptr || options_value->is_null()) {
        return Fail(invalid("options is required"));
    }
    const json::Object* options = options_value->if_object();
    if (options == nullptr) return Fail(invalid("options must be an object"));
    auto query = required_words(*options, "query");
    if (!query) return Fail(query.error());
    auto limit = optional_count(*options, "limit", DEFAULT_SEARCH_LIMIT);
    if (!limit) return Fail(limit.error());
    auto video_id = optional_text(*options, "videoId");
    if (!video_id) return Fail(video_id.error());

    std::array<bool, SEARCH_SOURCES.size()> enabled{};
    const json::Value* sources_value = options->find("searchSources");
    if (sources_value == nullptr || sources_value->is_null()) {
        enabled.fill(true);
    } else if (const json::Array* list = sources_value->if_array()) {
        for (const json::Value& s : *list) {
            if (!s.is_string()) return Fail(invalid("searchSources entries must be strings"));
            auto i = index_of(SEARCH_SOURCES, s.as_string());
            if (!i) {
                return Fail(invalid("unknown search source: " + s.as_string() +
                                    " (known: " + join(SEARCH_SOURCES, ", ") + ")"));
            }
            enabled[*i] = true;
        }
        // An empty list filters nothing.
        if (list->empty()) enabled.fill(true);
    } else {
        return Fail(invalid("searchSources must be an array"));
    }
    auto on = [&](std::string_view source) { return enabled[*index_of(SEARCH_SOURCES, source)]; };

    std::vector<const Video*> candidates;
    if (*video_id) {
        const Video* v = library_.find_video(**video_id);
        if (v == nullptr) return Fail(not_found("video", **video_id));
        candidates.push_back(v);
    } else {
        candidates = videos_in(active_workspace_id());
    }

    const std::vector<std::string> terms = terms_of(*query);
    struct Result {
        const Video* video;
        double score;
        std::vector<bool> matched;
        json::Array hits;
        std::optional<std::pair<double, double>> first_time;
    };
    std::vector<Result> results;
    for (const Video* v : candidates) {
        Result r{v, 0.0, std::vector<bool>(terms.size(), false), {}, std::nullopt};
        auto add_hit = [&](const Match& m, json::Object hit,
                           std::optional<std::pair<double, double>> time) {
            if (!m.any) return;
            merge(r.matched, m);
            hit.insert("startTime", time ? json::Value(time->first) : json::Value());
            hit.insert("endTime", time ? json::Value(time->second) : json::Value());
            if (time && !r.first_time) r.first_time = time;
            r.hits.emplace_back(std::move(hit));
        };
        if (on("video")) {
            add_hit(match_terms(terms, v->title_words),
                    json::Object{{"source", "video"}, {"field", "title"}, {"text", v->title}},
                    std::nullopt);
        }
        if (on("semantic")) {
            const std::string* description = text_field(v->metadata, "description");
            add_hit(match_terms(terms, v->metadata_words),
                    json::Object{{"source", "semantic"},
                                 {"field", "metadata"},
                                 {"text", description != nullptr ? *description : v->title}},
                    std::nullopt);
        }
        if (on("transcription") && v->id != SYNTHETIC_VIDEO_ID) {
            for (const Segment& s : v->transcripts[SEARCH_LAYER]) {
                const std::string* text = text_field(s.record, "text");
                const std::string* seg_id = text_field(s.record, "id");
                json::Object hit{{"source", "transcription"},
                                 {"layer", TRANSCRIPT_LAYERS[SEARCH_LAYER]},
                                 {"text", text != nullptr ? *text : std::string()}};
                if (seg_id != nullptr) hit.insert("segmentId", *seg_id);
                add_hit(match_terms(terms, s.words), std::move(hit), std::pair{s.start, s.end});
            }
        }
        for (const MomentSource& ms : MOMENT_SOURCES) {
            if (!on(ms.source)) continue;
            for (const Moment& m : v->moments) {
                if (m.modality != ms.modality) continue;
                add_hit(match_terms(terms, m.words),
                        json::Object{{"source", ms.source}, {"momentId", m.id}, {"text", m.label}},
                        std::pair{m.start, m.end});
            }
        }
        const std::size_t matched = count_true(r.matched);
        if (matched == 0) continue;
        const double coverage = static_cast<double>(matched) / static_cast<double>(terms.size());
        const double density = std::min(
            1.0, static_cast<double>(r.hits.size()) / static_cast<double>(MATCHES_PER_RESULT));
        r.score = round3(0.8 * coverage + 0.2 * density);
        results.push_back(std::move(r));
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.score > b.score; });

    json::Array items;
    for (Result& r : results) {
        if (items.size() >= *limit) break;
        const std::size_t match_count = r.hits.size();
        if (r.hits.size() > MATCHES_PER_RESULT) r.hits.resize(MATCHES_PER_RESULT);
        items.emplace_back(json::Object{
            {"videoId", r.video->id},
            {"title", r.video->title},
            {"workspaceId",
             r.video->workspace_id.empty() ? json::Value() : json::Value(r.video->workspace_id)},
            {"sourceId",
             r.video->source_id.empty() ? json::Value() : json::Value(r.video->source_id)},
            {"durationSeconds", r.video->duration},
            {"score", r.score},
            {"startTime", r.first_time ? json::Value(r.first_time->first) : json::Value()},
            {"endTime", r.first_time ? json::Value(r.first_time->second) : json::Value()},
            {"matchedTerms", matched_terms(terms, r.matched)},
            {"matchCount", match_count},
            {"matches", std::move(r.hits)},
        });
    }
    json::Array used_sources;
    for (std::size_t i = 0; i < SEARCH_SOURCES.size(); ++i) {
        if (enabled[i]) used_sources.emplace_back(SEARCH_SOURCES[i]);
    }
    json::Array term_values;
    for (const std::string& t : terms) term_values.emplace_back(t);
    return json::Object{
        {"query", *query},
        {"terms", std::move(term_values)},
        {"videoId", optional_value(*video_id)},
        {"searchSources", std::move(used_sources)},
        {"limit", *limit},
        {"total", results.size()},
        {"results", std::move(items)},
    };
}

Outcome Daemon::search_moments(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto query = required_words(**p, "query");
    if (!query) return Fail(query.error());
    auto scope_name = optional_text(**p, "scope");
    if (!scope_name) return Fail(scope_name.error());
    const Scope* scope = &SCOPES[0];
    if (*scope_name) {
        scope = nullptr;
        for (const Scope& s : SCOPES) {
            if (s.name == **scope_name) scope = &s;
        }
        if (scope == nullptr) {
            std::array<std::string_view, SCOPES.size()> names{};
            for (std::size_t i = 0; i < SCOPES.size(); ++i) names[i] = SCOPES[i].name;
            return Fail(invalid(choice_message("scope", names, **scope_name)));
        }
    }
    auto video_id = optional_text(**p, "videoId");
    if (!video_id) return Fail(video_id.error());
    auto limit = optional_count(**p, "limit", DEFAULT_SEARCH_LIMIT);
    if (!limit) return Fail(limit.error());

    std::vector<const Video*> candidates;
    if (*video_id) {
        const Video* v = library_.find_video(**video_id);
        if (v == nullptr) return Fail(not_found("video", **video_id));
        candidates.push_back(v);
    } else {
        candidates = videos_in(active_workspace_id());
    }

    const std::vector<std::string> terms = terms_of(*query);
    struct Result {
        const Video* video;
        const Moment* moment;
        double relevance;
        std::vector<bool> matched;
        json::Array evidence;
    };
    std::vector<Result> results;
    json::Array pending_ids;
    json::Array failed_ids;
    for (const Video* v : candidates) {
        bool pending = false;
        bool failed = false;
        for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
            if (!scope->needs_index[k]) continue;
            pending = pending || v->index_state[k] == PENDING;
            failed = failed || v->index_state[k] == FAILED;
        }
        if (failed) {
            failed_ids.emplace_back(v->id);
        } else if (pending) {
            pending_ids.emplace_back(v->id);
        }
        for (const Moment& m : v->moments) {
            if (!scope->modalities[m.modality]) continue;
            Result r{v, &m, 0.0, std::vector<bool>(terms.size(), false), {}};
            Match own = match_terms(terms, m.words);
            if (own.any) {
                merge(r.matched, own);
                r.evidence.emplace_back(json::Object{{"kind", "moment"}, {"text", m.label}});
            }
            // Spoken moments are also found by what is said during them.
            if (MOMENT_MODALITIES[m.modality] == "spoken") {
                for (const Segment& s : v->transcripts[EVIDENCE_LAYER]) {
                    if (!overlaps(s.start, s.end, m.start, m.end)) continue;
                    Match said = match_terms(terms, s.words);
                    if (!said.any) continue;
                    merge(r.matched, said);
                    const std::string* text = text_field(s.record, "text");
                    r.evidence.emplace_back(
                        json::Object{{"kind", "transcript"},
                                     {"startTime", s.start},
                                     {"endTime", s.end},
                                     {"text", text != nullptr ? *text : std::string()}});
                }
            }
            const std::size_t matched = count_true(r.matched);
            if (matched == 0) continue;
            const double coverage =
                static_cast<double>(matched) / static_cast<double>(terms.size());
            r.relevance = round3(0.7 * coverage + 0.3 * moment_confidence(m));
            results.push_back(std::move(r));
        }
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.relevance > b.relevance; });

    json::Array items;
    for (Result& r : results) {
        if (items.size() >= *limit) break;
        json::Array people;
        for (const std::string& person : r.moment->people) people.emplace_back(person);
        items.emplace_back(json::Object{
            {"momentId", r.moment->id},
            {"videoId", r.video->id},
            {"videoTitle", r.video->title},
            {"bucket", r.moment->bucket},
            {"modality", MOMENT_MODALITIES[r.moment->modality]},
            {"startTime", r.moment->start},
            {"endTime", r.moment->end},
            {"label", r.moment->label},
            {"people", std::move(people)},
            {"confidence", moment_confidence(*r.moment)},
            {"relevance", r.relevance},
            {"matchedTerms", matched_terms(terms, r.matched)},
            {"evidence", std::move(r.evidence)},
        });
    }

    const std::size_t not_ready = pending_ids.size() + failed_ids.size();
    const std::size_t indexed = candidates.size() - not_ready;
    std::string message =
        not_ready == 0
            ? "all " + std::to_string(candidates.size()) + " videos are indexed for this scope"
            : std::to_string(not_ready) + " of " + std::to_string(candidates.size()) +
                  " videos are not fully indexed for this scope; results may be incomplete";
    json::Object readiness{
        {"status", not_ready == 0 ? "ready" : "partial"},
        {"videoCount", candidates.size()},
        {"indexedVideoCount", indexed},
        {"pendingVideoIds", std::move(pending_ids)},
        {"failedVideoIds", std::move(failed_ids)},
        {"message", std::move(message)},
    };
    return json::Object{
        {"query", *query},
        {"scope", scope->name},
        {"videoId", optional_value(*video_id)},
        {"limit", *limit},
        {"total", results.size()},
        {"results", std::move(items)},
        {"readiness", std::move(readiness)},
    };
}

// ---- One video ---------------------------------------------------------------------

Outcome Daemon::get_video(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto id = required_text(**p, "videoId");
    if (!id) return Fail(id.error());
    const Video* video = library_.find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));
    return video->metadata;
}

Outcome Daemon::inspect_video(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto id = required_text(**p, "videoId");
    if (!id) return Fail(id.error());
    auto layer_name = optional_text(**p, "transcriptLayer");
    if (!layer_name) return Fail(layer_name.error());
    std::size_t layer = SEARCH_LAYER;
    if (*layer_name) {
        auto l = index_of(TRANSCRIPT_LAYERS, **layer_name);
        if (!l)
            return Fail(
                invalid(choice_message("transcriptLayer", TRANSCRIPT_LAYERS, **layer_name)));
        layer = *l;
    }
    auto moments_limit = optional_count(**p, "momentsLimit", DEFAULT_INSPECT_MOMENTS);
    if (!moments_limit) return Fail(moments_limit.error());
    const Video* video = library_.find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));

    const bool synthetic = synthetic_ && video->id == SYNTHETIC_VIDEO_ID;
    const std::size_t segment_count =
        synthetic ? synthetic_->segment_count() : video->transcripts[layer].size();
    json::Array excerpt;
    for (std::size_t i = 0; i < segment_count && i < INSPECT_EXCERPT_SEGMENTS; ++i) {
        excerpt.push_back(synthetic ? synthetic_->segment(i) : video->transcripts[layer][i].record);
    }
    const bool truncated = segment_count > excerpt.size();

    json::Array moments;
    for (const Moment* m : by_start_time(*video)) {
        if (moments.size() >= *moments_limit) break;
        moments.push_back(m->record);
    }

    json::Array warnings;
    for (std::size_t k = 0; k < INDEX_KINDS.size(); ++k) {
        if (video->index_state[k] == READY) continue;
        warnings.emplace_back(std::string(INDEX_KIND_LABELS[k]) + " is " +
                              std::string(INDEX_STATES[video->index_state[k]]) +
                              " for this video; related evidence is incomplete");
    }
    if (const Source* source = library_.find_source(video->source_id);
        source != nullptr && source->status == "offline") {
        warnings.emplace_back("source '" + source->name +
                              "' is offline; the original media cannot be played");
    }
    if (segment_count == 0) {
        warnings.emplace_back("the " + std::string(TRANSCRIPT_LAYERS[layer]) +
                              " transcript layer has no segments");
    }

    return json::Object{
        {"video", video->metadata},
        {"transcript", json::Object{{"layer", TRANSCRIPT_LAYERS[layer]},
                                    {"status", transcript_status(*video)},
                                    {"segmentCount", segment_count},
                                    {"excerpt", std::move(excerpt)},
                                    {"truncated", truncated}}},
        {"moments", json::Object{{"total", video->moments.size()},
                                 {"limit", *moments_limit},
                                 {"items", std::move(moments)}}},
        {"warnings", std::move(warnings)},
    };
}

Outcome Daemon::inspect_moment(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto moment_id = optional_text(**p, "momentId");
    if (!moment_id) return Fail(moment_id.error());
    auto video_id = optional_text(**p, "videoId");
    if (!video_id) return Fail(video_id.error());
    auto start = optional_number(**p, "startTime");
    if (!start) return Fail(start.error());
    auto end = optional_number(**p, "endTime");
    if (!end) return Fail(end.error());

    const Video* video = nullptr;
    const Moment* moment = nullptr;
    double from = 0.0;
    double to = 0.0;
    if (*moment_id) {
        // By id; the times of the moment itself are inspected.
        auto found = library_.find_moment(**moment_id);
        if (!found) return Fail(not_found("moment", **moment_id));
        video = found->first;
        moment = found->second;
        if (*video_id && **video_id != video->id) {
            return Fail(invalid("moment " + moment->id + " belongs to video " + video->id +
                                ", not " + **video_id));
        }
        from = moment->start;
        to = moment->end;
    } else {
        if (!*video_id) return Fail(invalid("videoId is required"));
        if (!*start) return Fail(invalid("startTime is required"));
        if (!*end) return Fail(invalid("endTime is required"));
        if (!(**end > **start)) return Fail(invalid("endTime must be greater than startTime"));
        if (**start < 0.0) return Fail(invalid("startTime must not be negative"));
        video = library_.find_video(**video_id);
        if (video == nullptr) return Fail(not_found("video", **video_id));
        if (**start >= video->duration) {
            std::string duration;
            json::write_double(video->duration, duration);
            return Fail(invalid("startTime must be before the end of the video (" + duration +
                                " seconds)"));
        }
        from = **start;
        to = std::min(**end, video->duration);
    }

    json::Array overlapping;
    json::Array nearby;
    for (const Moment* m : by_start_time(*video)) {
        if (m == moment) continue;
        if (overlaps(m->start, m->end, from, to)) {
            overlapping.push_back(m->record);
        } else if (overlaps(m->start, m->end, from - NEARBY_SECONDS, to + NEARBY_SECONDS)) {
            nearby.push_back(m->record);
        }
    }
    return json::Object{
        {"moment", moment != nullptr ? moment->record : json::Value()},
        {"video", json::Object{{"videoId", video->id},
                               {"title", video->title},
                               {"durationSeconds", video->duration}}},
        {"range", json::Object{{"startTime", from}, {"endTime", to}}},
        {"transcript", json::Object{{"layer", TRANSCRIPT_LAYERS[EVIDENCE_LAYER]},
                                    {"status", transcript_status(*video)},
                                    {"segments", transcript_segments(*video, EVIDENCE_LAYER, from,
                                                                     to, RANGE_SEGMENTS_MAX)}}},
        {"overlappingMoments", std::move(overlapping)},
        {"nearbyMoments", std::move(nearby)},
    };
}

Outcome Daemon::get_video_transcript(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto id = required_text(**p, "videoId");
    if (!id) return Fail(id.error());
    auto layer_name = optional_text(**p, "layer");
    if (!layer_name) return Fail(layer_name.error());
    std::size_t layer = SEARCH_LAYER;
    if (*layer_name) {
        auto l = index_of(TRANSCRIPT_LAYERS, **layer_name);
        if (!l) return Fail(invalid(choice_message("layer", TRANSCRIPT_LAYERS, **layer_name)));
        layer = *l;
    }
    const Video* video = library_.find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));
    if (synthetic_ && video->id == SYNTHETIC_VIDEO_ID) {
        // The same data the pre-serialised reply carries, read back.
        std::string text = transcript_data_head(SYNTHETIC_LANGUAGE);
        json::write_string(TRANSCRIPT_LAYERS[layer], text);
        text += synthetic_->tail();
        auto data = json::parse(text);
        if (!data) return Fail(Failure{"internal", "synthetic transcript: " + data.error()});
        return std::move(*data);
    }
    json::Array segments;
    for (const Segment& s : video->transcripts[layer]) segments.push_back(s.record);
    return json::Object{
        {"videoId", video->id},
        {"layer", TRANSCRIPT_LAYERS[layer]},
        {"language", video->language},
        {"status", transcript_status(*video)},
        {"segmentCount", segments.size()},
        {"segments", std::move(segments)},
    };
}

Outcome Daemon::get_video_moments(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto id = required_text(**p, "videoId");
    if (!id) return Fail(id.error());
    auto bucket = optional_text(**p, "bucket");
    if (!bucket) return Fail(bucket.error());
    auto query = optional_text(**p, "query");
    if (!query) return Fail(query.error());
    auto limit = optional_count(**p, "limit", DEFAULT_MOMENTS_LIMIT);
    if (!limit) return Fail(limit.error());
    auto offset = optional_count(**p, "offset", 0);
    if (!offset) return Fail(offset.error());
    const Video* video = library_.find_video(*id);
    if (video == nullptr) return Fail(not_found("video", *id));

    // The query keeps moments that hold every one of its words.
    const std::vector<std::string> terms = *query ? terms_of(**query) : std::vector<std::string>{};
    std::vector<const Moment*> kept;
    for (const Moment* m : by_start_time(*video)) {
        if (*bucket && m->bucket != **bucket) continue;
        if (!terms.empty() && count_true(match_terms(terms, m->words).terms) != terms.size()) {
            continue;
        }
        kept.push_back(m);
    }
    json::Array page;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i < *offset) continue;
        if (page.size() >= *limit) break;
        page.push_back(kept[i]->record);
    }
    const bool has_more = *offset < kept.size() && *offset + page.size() < kept.size();
    return json::Object{
        {"videoId", video->id},
        {"bucket", optional_value(*bucket)},
        {"query", optional_value(*query)},
        {"offset", *offset},
        {"limit", *limit},
        {"total", kept.size()},
        {"hasMore", has_more},
        {"moments", std::move(page)},
    };
}

// ---- Proposals ---------------------------------------------------------------------

// Checks the fields every proposal has and records it.
Outcome Daemon::record_proposal(std::string_view type, const json::Object& params) {
    for (std::string_view name : {"title", "description", "sourceQuery"}) {
        auto text = required_words(params, name);
        if (!text) return Fail(text.error());
    }
    auto context = optional_text(params, "videoContextId");
    if (!context) return Fail(context.error());
    if (*context && library_.find_video(**context) == nullptr) {
        return Fail(not_found("video", **context));
    }
    Proposal proposal;
    proposal.type = type;
    proposal.title = params.find("title")->as_string();
    proposal.created_at = utc_now();
    proposal.params = params;
    std::string workspace;
    {
        std::lock_guard lock(mutex_);
        proposal.id = "proposal-" + std::to_string(proposals_.size() + 1);
        workspace = active_workspace_id_;
        proposals_.push_back(proposal);
    }
    return json::Object{
        {"proposalId", proposal.id},
        {"proposalType", proposal.type},
        {"status", "pending_approval"},
        {"requiresApproval", true},
        {"title", proposal.title},
        {"workspaceId", workspace},
        {"createdAt", proposal.created_at},
        {"message", "Proposal recorded. Approve it in Kavra to apply it."},
    };
}

namespace {

std::expected<void, Failure> require_payload(const json::Object& params) {
    const json::Value* payload = params.find("payload");
    if (payload == nullptr || !payload->is_object()) {
        return Fail(invalid("payload must be an object"));
    }
    return {};
}

std::expected<void, Failure> require_choice(const json::Object& params, std::string_view name,
                                            std::span<const std::string_view> allowed) {
    auto value = required_text(params, name);
    if (!value) return Fail(value.error());
    if (std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
        return Fail(invalid(choice_message(name, allowed, *value)));
    }
    return {};
}

}  // namespace

Outcome Daemon::propose_review_queue(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto kind_ok = require_choice(**p, "targetKind", REVIEW_TARGET_KINDS);
    if (!kind_ok) return Fail(kind_ok.error());
    const std::string& kind = (*p)->find("targetKind")->as_string();
    const json::Value* ids = (*p)->find("targetIds");
    if (ids == nullptr || ids->is_null()) return Fail(invalid("targetIds is required"));
    const json::Array* list = ids->if_array();
    if (list == nullptr) return Fail(invalid("targetIds must be an array"));
    if (list->empty()) return Fail(invalid("targetIds must not be empty"));
    for (const json::Value& id : *list) {
        if (!id.is_string()) return Fail(invalid("targetIds entries must be strings"));
        // Scenes are cut when the queue is built, so only videos and moments are known.
        if (kind == "video" && library_.find_video(id.as_string()) == nullptr) {
            return Fail(not_found("video", id.as_string()));
        }
        if (kind == "moment" && !library_.find_moment(id.as_string())) {
            return Fail(not_found("moment", id.as_string()));
        }
    }
    return record_proposal("review_queue", **p);
}

Outcome Daemon::propose_selects(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto payload_ok = require_payload(**p);
    if (!payload_ok) return Fail(payload_ok.error());
    return record_proposal("selects", **p);
}

// A proposal with a "kind" from a fixed list and a payload object.
Outcome Daemon::propose_kind(const json::Value& params, std::span<const std::string_view> kinds,
                             std::string_view proposal) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto kind_ok = require_choice(**p, "kind", kinds);
    if (!kind_ok) return Fail(kind_ok.error());
    auto payload_ok = require_payload(**p);
    if (!payload_ok) return Fail(payload_ok.error());
    return record_proposal(proposal, **p);
}

Outcome Daemon::propose_sequence(const json::Value& params) { return propose_kind(params, SEQUENCE_KINDS, "sequence"); }

Outcome Daemon::propose_export(const json::Value& params) { return propose_kind(params, EXPORT_KINDS, "export"); }

Outcome Daemon::propose_previs_analysis(const json::Value& params) {
    auto p = params_object(params);
    if (!p) return Fail(p.error());
    auto context = required_text(**p, "videoContextId");
    if (!context) return Fail(context.error());
    auto payload_ok = require_payload(**p);
    if (!payload_ok) return Fail(payload_ok.error());
    return record_proposal("previs_analysis", **p);
}

}  // namespace kavra::demo
