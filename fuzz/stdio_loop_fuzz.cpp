// The whole stdio loop on arbitrary input, with no daemon: the input becomes standard
// input (a file), standard output goes to another file, and run_stdio_loop runs to its
// end. Its outcome must be success exactly when every line is UTF-8, else the one read
// error; every output line must be one JSON response, and there can be no more of them
// than non-blank input lines before the first line that is not UTF-8. The concurrent
// mode must give the same bytes.
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "fuzz_check.hpp"
#include "gateway/stdio_loop.hpp"
#include "gateway/context.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "text/text.hpp"

namespace json = kavra::json;

namespace {

// Two scratch files, opened once, rewound and truncated for every input.
int scratch_file() {
    char name[] = "/tmp/kavra-fuzz-stdio-XXXXXX";
    const int fd = ::mkstemp(name);
    FUZZ_CHECK(fd >= 0);
    ::unlink(name);
    return fd;
}

void reset(int fd, std::string_view content) {
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        FUZZ_CHECK(n > 0);
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
}

std::string read_all(int fd) {
    std::string out;
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        FUZZ_CHECK(n >= 0);
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

struct Expectation {
    bool valid = true;              // every line is UTF-8
    std::size_t answerable = 0;     // non-blank lines before the first invalid one
};

Expectation expectation_for(std::string_view input) {
    Expectation e;
    while (!input.empty()) {
        const std::size_t nl = input.find('\n');
        std::string_view line = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
        if (kavra::text::find_utf8_error(line)) {
            e.valid = false;
            return e;
        }
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!kavra::text::trim_unicode_whitespace(line).empty()) ++e.answerable;
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int in_fd = scratch_file();
    static const int out_fd = scratch_file();
    static const int saved_in = ::dup(STDIN_FILENO);
    static const int saved_out = ::dup(STDOUT_FILENO);

    const std::string_view input = kavra::fuzz::as_text(data, size);
    // The loop over the input as standard input, its output as a text.
    auto run = [&](const kavra::gateway::Context& context) {
        reset(in_fd, input);
        reset(out_fd, "");
        FUZZ_CHECK(::dup2(in_fd, STDIN_FILENO) == STDIN_FILENO);
        FUZZ_CHECK(::dup2(out_fd, STDOUT_FILENO) == STDOUT_FILENO);
        auto outcome = kavra::gateway::run_stdio_loop(context);
        FUZZ_CHECK(::dup2(saved_in, STDIN_FILENO) == STDIN_FILENO);
        FUZZ_CHECK(::dup2(saved_out, STDOUT_FILENO) == STDOUT_FILENO);
        return std::pair{outcome, read_all(out_fd)};
    };
    auto [outcome, output] = run(kavra::gateway::Context{kavra::fuzz::NO_DAEMON});
    // Concurrent mode, where every daemon call fails at once, answers byte for byte alike:
    // a request is answered before the next line is taken, so no cancellation finds it.
    kavra::gateway::Settings concurrent_settings;
    concurrent_settings.concurrency = 4;
    const kavra::gateway::Context concurrent{kavra::fuzz::NO_DAEMON, concurrent_settings};
    auto [concurrent_outcome, concurrent_output] = run(concurrent);
    FUZZ_CHECK(concurrent_outcome.has_value() == outcome.has_value());
    FUZZ_CHECK(concurrent_output == output);

    const Expectation expected = expectation_for(input);
    if (expected.valid) {
        FUZZ_CHECK(outcome.has_value());
    } else {
        FUZZ_CHECK(!outcome.has_value());
        FUZZ_CHECK(outcome.error() == "failed to read MCP stdin: stream did not contain valid UTF-8");
    }

    FUZZ_CHECK(output.empty() || output.back() == '\n');
    std::size_t lines = 0;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t nl = output.find('\n', start);
        const std::string_view line(output.data() + start, nl - start);
        auto response = json::parse(line);
        FUZZ_CHECK(response.has_value());
        FUZZ_CHECK(response->is_object() || response->is_array());
        FUZZ_CHECK(json::to_compact(*response) == line);
        // A listen's acknowledgement comes before its one answer, at the end.
        const json::Value* method = response->find("method");
        if (method == nullptr || !method->is_string() ||
            method->as_string() != "notifications/subscriptions/acknowledged")
            ++lines;
        start = nl + 1;
    }
    FUZZ_CHECK(lines <= expected.answerable);
    return 0;
}
