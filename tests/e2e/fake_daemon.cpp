/*
 * Serves scripted HTTP answers over plain sockets and keeps a record of the requests and of
 * whatever went wrong. parse_script turns text lines into steps, start opens the listener, and
 * serve gives each accepted connection its own thread. There handle_connection reads one request,
 * receive records it and hands out the next step, answer plays that step, and finish closes the
 * books on it. The mutex guards the records and the variables those threads share, but is not held
 * while an answer is sent. Blocking waits on a socket go through wait_readable, which also watches
 * a wake pipe so that stop can interrupt them.
 */
#include "fake_daemon.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavra::e2e {
namespace {

// A request that is not complete within this time is abandoned as a fault of the client.
constexpr int REQUEST_READ_TIMEOUT_MS = 30000;

// Changes ASCII letters only and ignores the locale, which is enough for comparing header names
// and the few header values looked at here.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strips spaces and tabs alone; a text made of nothing else comes out empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Succeeds only when the whole text is the number: "12" passes, while "12x", "" and a value too
// large for N fail. On failure out may already hold a parsed prefix, so callers look at the result
// first.
template <class N>
bool parse_number(std::string_view text, N& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && p == text.data() + text.size() && !text.empty();
}

// Splits off the first space-separated word.
std::pair<std::string_view, std::string_view> first_word(std::string_view s) {
    // Only one space is dropped, so the rest keeps its own spacing: "fail E1 not found" gives
    // "fail" and "E1 not found". Without a space the rest is empty, which callers use to detect a
    // missing argument.
    std::size_t space = s.find(' ');
    if (space == std::string_view::npos) return {s, {}};
    return {s.substr(0, space), s.substr(space + 1)};
}

// A script may name any status from 200 to 599; one not listed here, such as 418, still gets a
// non-empty phrase.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

void json_string(std::string_view s, std::string& out) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below; the unsigned copy prevents that.
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns writing to a closed
// connection into a false result instead of a SIGPIPE, which would by default end the whole test
// process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Decodes a chunked body when all of it is in `data`; nothing while it is incomplete.
std::optional<std::string> decode_chunked(std::string_view data) {
    // Starts from the first chunk on every call, since no state is kept between reads. For "3 CRLF
    // abc CRLF 0 CRLF CRLF" the size line ends at 1, the data starts at 3, the next size line at
    // 8, and the empty line found at 11 returns "abc".
    std::string body;
    std::size_t pos = 0;
    for (;;) {
        std::size_t eol = data.find("\r\n", pos);
        if (eol == std::string_view::npos) return std::nullopt;
        std::string_view size_text = data.substr(pos, eol - pos);
        // Anything after a semicolon is a chunk extension and is dropped; without one, find yields
        // npos and the whole text stays. The size itself is hexadecimal.
        size_text = size_text.substr(0, size_text.find(';'));
        std::size_t size = 0;
        auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (ec != std::errc{}) return std::nullopt;
        pos = eol + 2;
        if (size == 0) {
            // Trailer lines, then the empty line.
            for (;;) {
                std::size_t end = data.find("\r\n", pos);
                if (end == std::string_view::npos) return std::nullopt;
                if (end == pos) return body;
                pos = end + 2;
            }
        }
        // The chunk counts as present only together with the CRLF that follows its data, so the
        // next size line is known to start right after it.
        if (data.size() < pos + size + 2) return std::nullopt;
        body.append(data.substr(pos, size));
        pos += size + 2;
    }
}

// Skips one JSON value starting at `i`; returns the index after it, or npos.
std::size_t skip_value(std::string_view s, std::size_t i) {
    // Finds where a value ends without validating it: brackets are counted, and those inside
    // strings are ignored. A number or word ends before a comma, blank or closing bracket, so "7}"
    // from 0 gives 1, while "[1,2]," gives 5, just past its own bracket.
    int depth = 0;
    bool in_string = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (in_string) {
            // Steps over the escaped character too, so that an escaped quote does not end the
            // string.
            if (c == '\\') ++i;
            else if (c == '"') {
                in_string = false;
                if (depth == 0) return i + 1;
            }
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            // This bracket belongs to the enclosing object or array, so it is left for the caller
            // to see.
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'))
            return i;
    }
    // A number or word may end with the text; an open string or bracket means that the value is
    // cut off.
    return depth == 0 && !in_string ? i : std::string_view::npos;
}

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    return i;
}

}  // namespace

// Walks the top-level members in order and stops at the first "id"; an "id" inside another
// member's value is jumped over with that value. The text keeps its JSON form, so
// {"a":{"id":1},"id":"x"} gives "x" with its quotes, ready to be pasted into an answer. A body
// that breaks the pattern before an id is found, or has none, gives "null".
std::string request_id_text(std::string_view body) {
    std::size_t i = skip_space(body, 0);
    if (i >= body.size() || body[i] != '{') return "null";
    ++i;
    for (;;) {
        i = skip_space(body, i);
        if (i >= body.size() || body[i] != '"') return "null";
        std::size_t key_end = skip_value(body, i);
        if (key_end == std::string_view::npos) return "null";
        std::string_view key = body.substr(i, key_end - i);
        i = skip_space(body, key_end);
        if (i >= body.size() || body[i] != ':') return "null";
        i = skip_space(body, i + 1);
        std::size_t value_end = skip_value(body, i);
        // An end equal to the start means that there is no value at all, as in {"id":}.
        if (value_end == std::string_view::npos || value_end == i) return "null";
        // The key is compared with its quotes and as raw text, so a key spelled with escapes does
        // not match.
        if (key == "\"id\"") return std::string(body.substr(i, value_end - i));
        i = skip_space(body, value_end);
        if (i >= body.size() || body[i] != ',') return "null";
        ++i;
    }
}

// Stops at the first bad line and returns its message, so the caller gets either the whole script
// or none of it. Blank lines and lines starting with # take no step and so answer no request.
std::expected<std::vector<ScriptStep>, std::string> parse_script(const std::vector<std::string>& lines) {
    std::vector<ScriptStep> steps;
    for (const std::string& line : lines) {
        if (line.empty() || line.starts_with('#')) continue;
        ScriptStep step;
        step.source = line;
        auto bad = [&](std::string_view why) {
            return std::unexpected("daemon script line \"" + line + "\": " + std::string(why));
        };
        auto [verb, rest] = first_word(line);
        // A delay is a prefix to another step: "delay 50 reply 1" sets delay_ms to 50 and goes on
        // with verb "reply" and rest "1". A second delay is not taken off and ends as an unknown
        // step.
        if (verb == "delay") {
            auto [ms, tail] = first_word(rest);
            if (!parse_number(ms, step.delay_ms) || tail.empty()) return bad("delay <ms> <step>");
            std::tie(verb, rest) = first_word(tail);
        }
        if (verb == "reply") {
            step.kind = ScriptStep::Kind::reply;
            if (rest.empty()) return bad("reply needs a JSON value");
            step.text = rest;
        } else if (verb == "reply-array") {
            step.kind = ScriptStep::Kind::reply_array;
            auto [count, json] = first_word(rest);
            // A count of zero is refused here because send_reply_array works out its commas as
            // count - 1, which would wrap around.
            if (!parse_number(count, step.count) || step.count == 0 || json.empty())
                return bad("reply-array <count> <JSON value>");
            step.text = json;
        } else if (verb == "fail") {
            step.kind = ScriptStep::Kind::fail;
            auto [code, message] = first_word(rest);
            step.code = code;
            step.text = message;
        } else if (verb == "status" || verb == "raw" || verb == "redirect" || verb == "truncate") {
            // These four share the leading status. The text after it may be empty for status and
            // raw, but redirect needs a location.
            auto [status, tail] = first_word(rest);
            if (!parse_number(status, step.status) || step.status < 200 || step.status > 599)
                return bad("needs a status from 200 to 599");
            step.text = tail;
            if (verb == "status") step.kind = ScriptStep::Kind::status;
            if (verb == "raw") step.kind = ScriptStep::Kind::raw;
            if (verb == "redirect") {
                step.kind = ScriptStep::Kind::redirect;
                if (tail.empty()) return bad("redirect needs a location");
            }
            if (verb == "truncate") {
                step.kind = ScriptStep::Kind::truncate;
                auto [length, body] = first_word(tail);
                // The body must be shorter than the length it declares, or nothing would be cut
                // off. "truncate 200 10 abc" passes, with 3 bytes against 10.
                if (!parse_number(length, step.declared_length) || body.size() >= step.declared_length)
                    return bad("truncate <status> <declared length> <shorter body>");
                step.text = body;
            }
        } else if (verb == "close" && rest.empty()) {
            step.kind = ScriptStep::Kind::close;
        } else if (verb == "hang" && rest.empty()) {
            step.kind = ScriptStep::Kind::hang;
        } else if (verb == "trickle") {
            step.kind = ScriptStep::Kind::trickle;
            auto [gap, json] = first_word(rest);
            if (!parse_number(gap, step.gap_ms) || step.gap_ms <= 0 || json.empty())
                return bad("trickle <ms between bytes> <JSON value>");
            step.text = json;
        } else {
            return bad("unknown step");
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

std::expected<std::unique_ptr<FakeDaemon>, std::string> FakeDaemon::start(std::vector<ScriptStep> script,
                                                                          Vars vars) {
    // Owned from the start, so an early error return runs the destructor, which closes whichever
    // descriptors are already open. The heap address also stays fixed, which the serving thread
    // relies on through its raw pointer.
    std::unique_ptr<FakeDaemon> d(new FakeDaemon());
    d->script_ = std::move(script);
    d->vars_ = std::move(vars);

    d->listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (d->listen_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    ::fcntl(d->listen_fd_, F_SETFD, FD_CLOEXEC);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(d->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d->listen_fd_, 16) != 0)
        return std::unexpected(std::string("bind/listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(d->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    d->port_ = ntohs(addr.sin_port);

    // The wake pipe lets stop interrupt threads that are blocked in poll, some of them without a
    // timeout.
    int wake[2];
    if (::pipe(wake) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    d->wake_read_ = wake[0];
    d->wake_write_ = wake[1];
    ::fcntl(wake[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(wake[1], F_SETFD, FD_CLOEXEC);

    // The thread starts last, since serve uses the listening socket, the wake pipe and the script
    // without further checks.
    d->thread_ = std::thread([p = d.get()] { p->serve(); });
    return d;
}

FakeDaemon::~FakeDaemon() {
    // The threads must have ended before the descriptors are closed: they still poll them, and a
    // closed number could be reused for something else.
    stop();
    for (int fd : {listen_fd_, wake_read_, wake_write_})
        if (fd >= 0) ::close(fd);
}

void FakeDaemon::stop() {
    // Covers both a second call and a daemon whose start failed before it had a thread.
    if (!thread_.joinable()) return;
    // The flag is set before the byte is written, so a thread woken by the pipe already sees it.
    // The byte is never read back, which keeps the pipe readable and wakes every waiting thread,
    // not just one.
    stopping_ = true;
    char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_write_, &byte, 1);
    thread_.join();
    // Only the serving thread adds to the list, and it has ended.
    for (std::thread& t : connections_) t.join();
    connections_.clear();
}

void FakeDaemon::set_vars(Vars vars) {
    // Requests received from now on use the new variables; one already being answered keeps the
    // copy that receive gave it.
    std::lock_guard lock(mutex_);
    vars_ = std::move(vars);
}

std::size_t FakeDaemon::requests_received() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t FakeDaemon::exchanges_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void FakeDaemon::problem(std::string text) {
    std::lock_guard lock(mutex_);
    problems_.push_back(std::move(text));
}

// True when fd has data, has reached its end or has an error, so that the recv that follows tells
// which. False covers a timeout, a failed poll and the daemon stopping; callers that must tell
// these apart look at stopping_. A timeout of -1 waits without limit.
bool FakeDaemon::wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || stopping_) return false;
        return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

void FakeDaemon::serve() {
    while (!stopping_) {
        if (!wait_readable(listen_fd_, -1)) return;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Each connection carries a single request, and its socket is closed here once
        // handle_connection returns, on whatever path. Steps that answer nothing rely on this
        // close.
        connections_.emplace_back([this, fd] {
            handle_connection(fd);
            ::close(fd);
        });
    }
}

void FakeDaemon::handle_connection(int fd) {
    std::string data;
    char chunk[65536];
    auto read_more = [&]() -> bool {
        // The time limit starts anew with each read, so it bounds the silence between two pieces
        // of a request.
        if (!wait_readable(fd, REQUEST_READ_TIMEOUT_MS)) return false;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        data.append(chunk, static_cast<std::size_t>(n));
        return true;
    };

    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more()) {
            // A connection closed before it sent anything is no request (a port probe).
            if (!data.empty() && !stopping_) problem("connection closed inside a request head");
            return;
        }
    }

    RecordedRequest request;
    // The head is a view into data, and reading more may move data in memory. All header parsing
    // is therefore finished, and its results copied into the request, before the body is read.
    std::string_view head(data.data(), head_end);
    std::size_t eol = head.find("\r\n");
    std::string_view request_line = head.substr(0, eol);
    auto [method, after_method] = first_word(request_line);
    auto [target, version] = first_word(after_method);
    request.method = method;
    request.target = target;
    // A request given up on here or further down before receive is noted as a problem, but is not
    // recorded and uses up no script line.
    if (!version.starts_with("HTTP/1.")) {
        problem("malformed request line: " + std::string(request_line));
        return;
    }
    std::optional<std::size_t> content_length;
    bool chunked = false;
    bool expect_continue = false;
    while (eol != std::string_view::npos) {
        std::size_t start = eol + 2;
        eol = head.find("\r\n", start);
        // The last header has no line end of its own, because head stops before the blank line;
        // the length is then npos and takes all that remains.
        std::string_view field = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) {
            problem("malformed header line: " + std::string(field));
            return;
        }
        std::string name(field.substr(0, colon));
        std::string value(trim(field.substr(colon + 1)));
        std::string key = lower(name);
        if (key == "content-length") {
            std::size_t n = 0;
            if (!parse_number(std::string_view(value), n)) {
                problem("bad content-length: " + value);
                return;
            }
            content_length = n;
        }
        if (key == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
        if (key == "expect" && lower(value) == "100-continue") expect_continue = true;
        request.headers.emplace_back(std::move(name), std::move(value));
    }

    std::size_t body_start = head_end + 4;
    // A client that sent this header may hold its body back until told to go on. If body bytes
    // have already arrived, it is not waiting and needs no interim answer.
    if (expect_continue && data.size() == body_start && (chunked || content_length.value_or(0) > 0))
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    // Chunked encoding takes precedence over a Content-Length. The decoder is run again after each
    // read until the final chunk and its trailer are there.
    if (chunked) {
        std::optional<std::string> body;
        while (!(body = decode_chunked(std::string_view(data).substr(body_start))))
            if (!read_more()) {
                problem("connection closed inside a chunked body");
                return;
            }
        request.body = std::move(*body);
    } else {
        // Without a length the body is taken as empty; bytes beyond the declared length are
        // ignored.
        std::size_t length = content_length.value_or(0);
        while (data.size() < body_start + length)
            if (!read_more()) {
                problem("connection closed inside a request body");
                return;
            }
        request.body = data.substr(body_start, length);
    }

    std::optional<ScriptStep> step;
    Vars vars;
    const std::size_t number = receive(request, step, vars);
    const Ending ending = answer(fd, request, number, step, vars);
    // Done before the wait below, so an exchange whose answer is out no longer counts as open
    // while its client takes its time to close.
    finish(number, ending == Ending::closed_by_client);
    if (ending == Ending::answered) {
        ::shutdown(fd, SHUT_WR);
        // Let the client close first, so that no unread byte turns our close into a reset.
        char sink[4096];
        while (wait_readable(fd, 2000) && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
}

// Everything happens under one lock, so the order of the records and the order of the script lines
// agree. With the script used up, step stays empty. The returned number counts from 1.
std::size_t FakeDaemon::receive(const RecordedRequest& request, std::optional<ScriptStep>& step, Vars& vars) {
    std::lock_guard lock(mutex_);
    vars = vars_;
    requests_.push_back(request);
    if (next_step_ < script_.size()) step = script_[next_step_++];
    peak_open_ = std::max(peak_open_, ++open_);
    return requests_.size();
}

void FakeDaemon::finish(std::size_t number, bool closed_by_client) {
    std::lock_guard lock(mutex_);
    --open_;
    if (closed_by_client) {
        // The entry is found by number and not by a kept reference, since requests received
        // meanwhile may have moved the vector's contents.
        requests_[number - 1].closed_by_client = true;
        ++closed_;
    }
}

FakeDaemon::Ending FakeDaemon::answer(int fd, const RecordedRequest& request, std::size_t number,
                                      const std::optional<ScriptStep>& step, Vars& vars) {
    // An unexpected request still gets a real HTTP answer, so the client does not wait for one,
    // while the recorded problem lets the runner see it.
    if (!step) {
        problem("request " + std::to_string(number) + " (" + request.method + " " + request.target +
                ") came after the end of the daemon script");
        std::string body = "no script line left for this request";
        send_all(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        return Ending::answered;
    }
    if (step->delay_ms > 0 && !wait_unless_closed(fd, step->delay_ms)) return Ending::closed_by_client;

    // The id is raw JSON: 7 stays 7 and a string keeps its quotes, so the bodies below insert it
    // without quoting it again.
    vars["ID"] = request_id_text(request.body);
    auto expanded = expand(step->text, vars, step->kind == ScriptStep::Kind::raw);
    if (!expanded) {
        problem(step->source + ": " + expanded.error());
        // No answer is sent for a text that cannot be expanded; the client just sees the
        // connection close.
        return Ending::silent;
    }
    std::string body;
    std::string extra_headers;
    std::size_t declared = 0;
    switch (step->kind) {
        case ScriptStep::Kind::close:
            return Ending::silent;  // the caller closes the socket: no answer at all
        case ScriptStep::Kind::hang:
            return wait_for_close(fd) ? Ending::closed_by_client : Ending::silent;
        case ScriptStep::Kind::trickle:
            return send_trickling(fd, "{\"id\":" + vars["ID"] + ",\"ok\":true,\"data\":" + *expanded + "}",
                                  step->gap_ms);
        case ScriptStep::Kind::reply_array:
            // A client that stops reading a long array ends as silent, so it is not counted among
            // the exchanges closed by the client.
            return send_reply_array(fd, vars["ID"], *expanded, step->count) ? Ending::answered : Ending::silent;
        case ScriptStep::Kind::reply:
            // The expanded text goes in as it stands and has to be JSON already, unlike the code
            // and message of fail, which are escaped as strings.
            body = "{\"id\":" + vars["ID"] + ",\"ok\":true,\"data\":" + *expanded + "}";
            break;
        case ScriptStep::Kind::fail: {
            auto code = expand(step->code, vars, false);
            body = "{\"id\":" + vars["ID"] + ",\"ok\":false,\"data\":{\"code\":";
            // If the code cannot be expanded, its unexpanded text is sent. The HTTP status of a
            // fail step stays at the default 200; the error shows only in the body.
            json_string(code ? *code : step->code, body);
            body += ",\"message\":";
            json_string(*expanded, body);
            body += "}}";
            break;
        }
        case ScriptStep::Kind::status:
        case ScriptStep::Kind::raw:
        case ScriptStep::Kind::truncate:
            body = *expanded;
            break;
        case ScriptStep::Kind::redirect:
            extra_headers = "Location: " + *expanded + "\r\n";
            break;
    }
    // For truncate this is larger than what is sent: "truncate 200 10 abc" announces 10 bytes,
    // sends 3, and the shutdown in handle_connection then ends the stream. A redirect has an empty
    // body and declares 0.
    declared = step->kind == ScriptStep::Kind::truncate ? step->declared_length : body.size();
    std::string response = "HTTP/1.1 " + std::to_string(step->status) + " " +
                           std::string(reason_phrase(step->status)) + "\r\n" + extra_headers +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(declared) +
                           "\r\nConnection: close\r\n\r\n" + body;
    send_all(fd, response);
    return Ending::answered;
}

bool FakeDaemon::send_reply_array(int fd, const std::string& id, const std::string& item, std::size_t count) {
    // Hundreds of MB: the body is sent in pieces of whole items, never held at once.
    const std::string prefix = "{\"id\":" + id + ",\"ok\":true,\"data\":[";
    const std::string suffix = "]}";
    // The length must be known before the first item goes out, so it is computed: the items, one
    // comma fewer than items, and the frame. For id 1, item 0 and count 3 that is 26 + 3 + 2 + 2 =
    // 33 bytes.
    const std::size_t length = prefix.size() + count * item.size() + (count - 1) + suffix.size();
    std::string piece = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(length) + "\r\nConnection: close\r\n\r\n" + prefix;
    constexpr std::size_t PIECE_BYTES = 1 << 20;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) piece += ',';
        piece += item;
        // Checked after a whole item, so a piece can exceed the limit by part of an item; what is
        // left goes out with the suffix.
        if (piece.size() >= PIECE_BYTES) {
            if (!send_all(fd, piece)) return false;
            piece.clear();
        }
    }
    piece += suffix;
    return send_all(fd, piece);
}

FakeDaemon::Ending FakeDaemon::send_trickling(int fd, const std::string& body, int gap_ms) {
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"))
        return Ending::closed_by_client;
    char sink[4096];
    // The wait for the client doubles as the pause before each byte, the first included. With a
    // gap of 100 ms, a body of 27 bytes takes about 2.7 seconds.
    for (char c : body) {
        // Anything from the client now, or its end, stops the trickle.
        if (wait_readable(fd, gap_ms)) {
            ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            return n > 0 ? Ending::silent : Ending::closed_by_client;
        }
        // A stopping daemon also makes wait_readable return false, which would otherwise look like
        // the end of a pause.
        if (stopping_) return Ending::silent;
        if (!send_all(fd, std::string_view(&c, 1))) return Ending::closed_by_client;
    }
    return Ending::answered;
}

bool FakeDaemon::wait_unless_closed(int fd, int ms) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so bytes the client sends meanwhile are discarded without making
    // the delay longer.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    char sink[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Out of time, or the daemon stops: the answer goes out (to nobody, if it stops).
        if (left <= 0 || !wait_readable(fd, static_cast<int>(left))) return true;
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        // Zero is an orderly close and other errors, such as a reset, count as one too; an
        // interrupted or empty read just goes back to waiting.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
    }
}

// Bytes that arrive while it waits are thrown away; only the end of the stream or a read error
// counts as the client closing.
bool FakeDaemon::wait_for_close(int fd) {
    char sink[4096];
    for (;;) {
        if (!wait_readable(fd, -1)) return false;
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return true;
    }
}

std::string render_requests(const std::vector<RecordedRequest>& requests, bool with_headers) {
    std::string out;
    for (const RecordedRequest& r : requests) {
        out += r.method + " " + r.target + "\n";
        if (with_headers) {
            std::vector<std::pair<std::string, std::string>> headers;
            for (const auto& [name, value] : r.headers) headers.emplace_back(lower(name), value);
            // The stable sort keeps headers of the same name in the order they were sent, so the
            // rendered text does not vary between runs for the same request.
            std::stable_sort(headers.begin(), headers.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [name, value] : headers) out += name + ": " + value + "\n";
            out += "\n";
        }
        out += r.body + "\n";
        if (r.closed_by_client) out += "(closed by client)\n";
    }
    return out;
}

}  // namespace kavra::e2e
