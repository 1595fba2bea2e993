/*
 * Checks how the gateway reads its settings from environment variables and how its request log
 * behaves on disk. The settings half is one table: each row names the variables to set,
 * settings_from reads them and flattens the outcome, good or bad, to one string, and the test
 * compares that string with the row's. The log half sends JSON-RPC messages through answered, with
 * a Context whose log pointer says where the record goes, then looks at the file or at the answer.
 * The environment, the umask and the SIGPIPE handling belong to the whole process, so these tests
 * cannot share it with others running at the same moment in other threads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gateway/message_record.hpp"
#include "gateway/context.hpp"
#include "gateway/settings.hpp"
#include "gateway/request_log.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace json = kavra::json;
using namespace kavra::gateway;

namespace {

// The names settings_from clears before and after each read. A variable used in a row but absent
// here would stay set for the rows after it, and one that read_settings looks at but is absent
// here could leak in from the shell that started the tests.
constexpr const char* VARIABLES[] = {"KAVRA_MCP_READ_ONLY",         "KAVRA_MCP_DISABLED_TOOLS",
                                     "KAVRA_MCP_MAX_RESULT_BYTES",  "KAVRA_MCP_DAEMON_TIMEOUT_MS",
                                     "KAVRA_MCP_LOG_FILE",          "KAVRA_MCP_TEXT_CONTENT",
                                     "KAVRA_MCP_CONCURRENCY"};

// The settings read with exactly these variables set, the others unset, shown as one
// line: "hidden=a,b bytes=N timeout=N log=P text=json", or "error: MESSAGE".
std::string settings_from(std::initializer_list<std::pair<const char*, const char*>> set) {
    // Drops whatever the tests' own environment holds, so that a row which leaves a variable out
    // really tests it unset.
    for (const char* name : VARIABLES) unsetenv(name);
    for (const auto& [name, value] : set) setenv(name, value, 1);
    auto settings = read_settings();
    // Cleared before the outcome is looked at, so the early return for an error leaves nothing set
    // either.
    for (const char* name : VARIABLES) unsetenv(name);
    if (!settings) return "error: " + settings.error();
    std::string shown = "hidden=";
    // The comma goes before every tool but the first: the string ends with '=' only while no tool
    // has been added, so two tools give "hidden=a,b" and none gives "hidden=".
    for (const std::string& tool : settings->hidden_tools) shown += (shown.ends_with('=') ? "" : ",") + tool;
    // Optional settings are shown only when they hold a value, which lets a row tell an unset
    // limit from any number. The hidden and text parts are always shown, so the row with no
    // variables pins their defaults.
    if (settings->max_result_bytes) shown += " bytes=" + std::to_string(*settings->max_result_bytes);
    if (settings->daemon_timeout) shown += " timeout=" + std::to_string(settings->daemon_timeout->count());
    if (!settings->log_file.empty()) shown += " log=" + settings->log_file;
    shown += settings->text_content == TextContent::json ? " text=json" : " text=summary";
    if (settings->concurrency) shown += " concurrency=" + std::to_string(*settings->concurrency);
    return shown;
}

// Joined with bare commas, as settings_from shows hidden tools, and in the same relative order as
// in TOOL_NAMES. That order matters: the rows compare text, not sets.
const std::string WRITE_TOOLS =
    "kavra_set_active_workspace,kavra_propose_review_queue,kavra_propose_selects,kavra_propose_sequence,"
    "kavra_propose_export,kavra_propose_previs_analysis";
// Joined with a comma and a space, as the error message lists the names. A tool added, renamed or
// moved in the catalogue has to change here too, since the messages are compared whole.
const std::string TOOL_NAMES =
    "kavra_status, kavra_list_workspaces, kavra_get_active_workspace, kavra_set_active_workspace, "
    "kavra_get_library_context, kavra_get_library_health, kavra_list_sources, kavra_search_videos, "
    "kavra_search_moments, kavra_get_video, kavra_inspect_video, kavra_inspect_moment, "
    "kavra_get_video_transcript, kavra_get_video_moments, kavra_list_background_tasks, "
    "kavra_propose_review_queue, kavra_propose_selects, kavra_propose_sequence, kavra_propose_export, "
    "kavra_propose_previs_analysis, kavra_list_help_topics, kavra_get_help_topic";
const std::string ON_OFF = "expected 1, true, yes or on, or 0, false, no or off (any case)";

}  // namespace

// The rows fix these rules. Blank values, even a lone U+3000 space, count as unset, and space
// around a value is dropped. Numbers are plain decimal digits: " 0010000000 " reads as 10000000
// and "064" as 64, while "+5" and "1e7" are refused. The result limit may reach
// 18446744073709551615, the largest 64-bit value, and one more is an error rather than a wrap.
// Switches and text modes ignore case but tool names do not, and a trailing comma counts as an
// empty, unknown name. A value that is not UTF-8 is not echoed in its message.
TEST(Settings, ReadFromTheEnvironment) {
    struct Case {
        // An initializer_list only refers to its elements. They live as long as the cases array
        // because the array is initialised directly with braces; moving the rows into a
        // std::vector<Case> would leave these lists dangling.
        std::initializer_list<std::pair<const char*, const char*>> set;
        std::string settings;
    } cases[] = {
        {{}, "hidden= text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", " \t"}, {"KAVRA_MCP_MAX_RESULT_BYTES", "\u3000"}}, "hidden= text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", " On "}}, "hidden=" + WRITE_TOOLS + " text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", "1"}}, "hidden=" + WRITE_TOOLS + " text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", "yES"}}, "hidden=" + WRITE_TOOLS + " text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", "OFF"}}, "hidden= text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", "no"}}, "hidden= text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", "0"}}, "hidden= text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", "False"}}, "hidden= text=summary"},
        // Catalogue order, whatever the order given; a name given twice counts once.
        {{{"KAVRA_MCP_DISABLED_TOOLS", " kavra_get_help_topic ,kavra_status,\tkavra_status"}},
         "hidden=kavra_status,kavra_get_help_topic text=summary"},
        {{{"KAVRA_MCP_READ_ONLY", "true"}, {"KAVRA_MCP_DISABLED_TOOLS", "kavra_propose_export,kavra_status"}},
         "hidden=kavra_status," + WRITE_TOOLS + " text=summary"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", " 0010000000 "}, {"KAVRA_MCP_DAEMON_TIMEOUT_MS", "2147483647"}},
         "hidden= bytes=10000000 timeout=2147483647 text=summary"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "18446744073709551615"}, {"KAVRA_MCP_DAEMON_TIMEOUT_MS", "1"}},
         "hidden= bytes=18446744073709551615 timeout=1 text=summary"},
        {{{"KAVRA_MCP_LOG_FILE", " /tmp/kavra mcp.log "}, {"KAVRA_MCP_TEXT_CONTENT", "JSON"}},
         "hidden= log=/tmp/kavra mcp.log text=json"},
        {{{"KAVRA_MCP_TEXT_CONTENT", "Summary"}}, "hidden= text=summary"},
        {{{"KAVRA_MCP_CONCURRENCY", " 1 "}}, "hidden= text=summary concurrency=1"},
        {{{"KAVRA_MCP_CONCURRENCY", "064"}}, "hidden= text=summary concurrency=64"},
        {{{"KAVRA_MCP_CONCURRENCY", "\t"}}, "hidden= text=summary"},

        // Values that cannot be used.
        {{{"KAVRA_MCP_READ_ONLY", "ture"}}, "error: invalid KAVRA_MCP_READ_ONLY value \"ture\": " + ON_OFF},
        {{{"KAVRA_MCP_READ_ONLY", "2"}}, "error: invalid KAVRA_MCP_READ_ONLY value \"2\": " + ON_OFF},
        {{{"KAVRA_MCP_READ_ONLY", "y"}}, "error: invalid KAVRA_MCP_READ_ONLY value \"y\": " + ON_OFF},
        {{{"KAVRA_MCP_READ_ONLY", "on\n1"}}, "error: invalid KAVRA_MCP_READ_ONLY value \"on\\n1\": " + ON_OFF},
        {{{"KAVRA_MCP_READ_ONLY", "\xFF"}}, "error: invalid KAVRA_MCP_READ_ONLY value (not UTF-8): " + ON_OFF},
        {{{"KAVRA_MCP_DISABLED_TOOLS", "kavra_status, kavra_stats"}},
         "error: invalid KAVRA_MCP_DISABLED_TOOLS value \"kavra_status, kavra_stats\": expected comma-separated "
         "tool names from " + TOOL_NAMES + "; \"kavra_stats\" is not one of them"},
        {{{"KAVRA_MCP_DISABLED_TOOLS", "KAVRA_STATUS"}},
         "error: invalid KAVRA_MCP_DISABLED_TOOLS value \"KAVRA_STATUS\": expected comma-separated tool names "
         "from " + TOOL_NAMES + "; \"KAVRA_STATUS\" is not one of them"},
        {{{"KAVRA_MCP_DISABLED_TOOLS", "kavra_status,"}},
         "error: invalid KAVRA_MCP_DISABLED_TOOLS value \"kavra_status,\": expected comma-separated tool names "
         "from " + TOOL_NAMES + "; \"\" is not one of them"},
        {{{"KAVRA_MCP_DISABLED_TOOLS", "kavra_status\xFF"}},
         "error: invalid KAVRA_MCP_DISABLED_TOOLS value (not UTF-8): expected comma-separated tool names from " +
             TOOL_NAMES},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "0"}},
         "error: invalid KAVRA_MCP_MAX_RESULT_BYTES value \"0\": expected a positive integer (bytes)"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "-1"}},
         "error: invalid KAVRA_MCP_MAX_RESULT_BYTES value \"-1\": expected a positive integer (bytes)"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "+5"}},
         "error: invalid KAVRA_MCP_MAX_RESULT_BYTES value \"+5\": expected a positive integer (bytes)"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "10MB"}},
         "error: invalid KAVRA_MCP_MAX_RESULT_BYTES value \"10MB\": expected a positive integer (bytes)"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "1e7"}},
         "error: invalid KAVRA_MCP_MAX_RESULT_BYTES value \"1e7\": expected a positive integer (bytes)"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "10 000"}},
         "error: invalid KAVRA_MCP_MAX_RESULT_BYTES value \"10 000\": expected a positive integer (bytes)"},
        {{{"KAVRA_MCP_MAX_RESULT_BYTES", "18446744073709551616"}},
         "error: invalid KAVRA_MCP_MAX_RESULT_BYTES value \"18446744073709551616\": expected a positive integer "
         "(bytes)"},
        {{{"KAVRA_MCP_DAEMON_TIMEOUT_MS", "0"}},
         "error: invalid KAVRA_MCP_DAEMON_TIMEOUT_MS value \"0\": expected a positive integer of milliseconds up "
         "to 2147483647"},
        {{{"KAVRA_MCP_DAEMON_TIMEOUT_MS", "2147483648"}},
         "error: invalid KAVRA_MCP_DAEMON_TIMEOUT_MS value \"2147483648\": expected a positive integer of "
         "milliseconds up to 2147483647"},
        {{{"KAVRA_MCP_DAEMON_TIMEOUT_MS", "1.5"}},
         "error: invalid KAVRA_MCP_DAEMON_TIMEOUT_MS value \"1.5\": expected a positive integer of milliseconds "
         "up to 2147483647"},
        {{{"KAVRA_MCP_LOG_FILE", "/tmp/\xC3"}},
         "error: invalid KAVRA_MCP_LOG_FILE value (not UTF-8): expected the path of a file it can create or "
         "append to"},
        {{{"KAVRA_MCP_TEXT_CONTENT", "full"}},
         "error: invalid KAVRA_MCP_TEXT_CONTENT value \"full\": expected summary or json (any case)"},
        {{{"KAVRA_MCP_TEXT_CONTENT", "summary,json"}},
         "error: invalid KAVRA_MCP_TEXT_CONTENT value \"summary,json\": expected summary or json (any case)"},
        {{{"KAVRA_MCP_CONCURRENCY", "0"}},
         "error: invalid KAVRA_MCP_CONCURRENCY value \"0\": expected a positive integer from 1 to 64 (daemon "
         "calls at once)"},
        {{{"KAVRA_MCP_CONCURRENCY", "65"}},
         "error: invalid KAVRA_MCP_CONCURRENCY value \"65\": expected a positive integer from 1 to 64 (daemon "
         "calls at once)"},
        {{{"KAVRA_MCP_CONCURRENCY", "four"}},
         "error: invalid KAVRA_MCP_CONCURRENCY value \"four\": expected a positive integer from 1 to 64 (daemon "
         "calls at once)"},
        // Several unusable values: the first in the order of the settings table is named.
        {{{"KAVRA_MCP_TEXT_CONTENT", "full"}, {"KAVRA_MCP_MAX_RESULT_BYTES", "0"}, {"KAVRA_MCP_READ_ONLY", "?"}},
         "error: invalid KAVRA_MCP_READ_ONLY value \"?\": " + ON_OFF},
    };
    for (const Case& c : cases) {
        std::string given;
        // Names the row in a failure message, since the settings string alone does not say which
        // variables led to it.
        for (const auto& [name, value] : c.set) given += std::string(name) + "=" + value + " ";
        EXPECT_EQ(settings_from(c.set), c.settings) << given;
    }
}

// ---- The request log ------------------------------------------------------------------

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so callers have
// to check the content itself.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A directory of its own, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the generated name over the X characters in place, so it needs a writable
        // string and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "kavra-log-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The message must be valid JSON, as the parse result is used unchecked. Its size is passed
// separately because the parsed value no longer tells how many bytes came in. No response becomes
// "", which compact JSON can never be.
std::string answered(std::string_view message, const Context& context) {
    auto response = answer_message(*json::parse(message), message.size(), context);
    return response ? json::to_compact(*response) : "";
}

}  // namespace

TEST(RequestLog, CreatedForItsOwnerOnlyAndAppendedTo) {
    TempDir dir;
    const std::string fresh = dir.path + "/fresh.log";
    // Under a mask of 077, for instance, even a request for 0666 would create a 0600 file and hide
    // a wrong mode.
    const mode_t old_mask = ::umask(0);  // the mode the gateway asks for, unmasked
    // Only the open runs under the cleared mask. It is restored before the first ASSERT, which
    // would otherwise return from the test with the mask still at 0.
    auto created = RequestLog::open(fresh);
    ::umask(old_mask);
    ASSERT_TRUE(created) << created.error();
    struct stat st{};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file keeps what it holds; lines go after it.
    const std::string existing = dir.path + "/existing.log";
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the log opens it.
    std::ofstream(existing) << "earlier line\n";
    Context context{.endpoint = "http://127.0.0.1:9/v1/rpc-json"};
    {
        auto log = RequestLog::open(existing);
        ASSERT_TRUE(log);
        // The context holds a plain pointer to a log that ends with this block, so the context
        // must not answer anything after it.
        context.log = &*log;
        answered(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", context);
    }
    const std::string content = read_file(existing);
    ASSERT_TRUE(content.starts_with("earlier line\n") && content.ends_with("}\n")) << content;
    // "earlier line\n" is 13 bytes long; what follows is the record the ping added.
    auto line = json::parse(content.substr(13));
    ASSERT_TRUE(line) << content;
    const json::Value* time = line->find("time");
    const json::Value* duration = line->find("durationUs");
    ASSERT_TRUE(time && time->is_string() && duration && duration->is_u64()) << content;
    EXPECT_TRUE(std::regex_match(time->as_string(), std::regex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z)")))
        << content;
    // A copy, in which the two values that differ from run to run are replaced by fixed ones so
    // that the rest can be compared exactly. They were checked for type and form above.
    json::Object rest = line->as_object();
    rest.insert("time", "T");
    rest.insert("durationUs", 0);
    // The ping message is 40 bytes long, and 36 is the length of
    // {"id":1,"jsonrpc":"2.0","result":{}}, with no line end counted in either.
    EXPECT_EQ(json::to_compact(rest),
              R"({"bytesIn":40,"bytesOut":36,"durationUs":0,"id":1,"method":"ping","outcome":"ok","time":"T"})");

    // Opening creates the file but not its directory, and the error carries the system's text and
    // number.
    EXPECT_EQ(RequestLog::open(dir.path + "/missing/x.log").error(), "No such file or directory (os error 2)");
}

TEST(RequestLog, AFailedWriteChangesNoAnswer) {
    // A pipe whose reader is gone: every write of the log fails (EPIPE).
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Opening through /dev/fd gives the log a descriptor of its own, so the test can close both of
    // its ends. This has to come first: the path exists only while fds[1] is open, and opening a
    // pipe for writing can wait for a reader.
    auto log = RequestLog::open("/dev/fd/" + std::to_string(fds[1]));
    ASSERT_TRUE(log) << log.error();
    ::close(fds[0]);
    ::close(fds[1]);

    Context plain{.endpoint = "http://127.0.0.1:9/v1/rpc-json"};
    // The two contexts differ only in the log, so any difference between the answers comes from
    // it.
    Context logged = plain;
    logged.log = &*log;
    for (const char* message : {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kavra_status"}})",
                                R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kavra_list_help_topics"}})"}) {
        const std::string expected = answered(message, plain);
        // Without this check, two missing answers would compare equal and pass. Messages added to
        // the list need an answer that is the same each time, as each one is answered twice.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(answered(message, logged), expected) << message;
    }
}
