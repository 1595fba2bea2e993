// The MCP stdio transport: newline-delimited JSON-RPC on standard input and output.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/gateway.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

using json::Value;

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

// Standard input split into lines: "\n" ends a line, one "\r" before it is dropped,
// and a last line without "\n" still counts. Lines may be of any length.
class LineReader {
public:
    // The next line (valid until the next call), nothing at end of input, or the
    // description of a read failure.
    std::expected<std::optional<std::string_view>, std::string> next_line() {
        for (;;) {
            if (const char* nl = static_cast<const char*>(
                    std::memchr(buf_.data() + scan_, '\n', filled_ - scan_))) {
                std::size_t end = static_cast<std::size_t>(nl - buf_.data());
                return take_line(end, end + 1);
            }
            scan_ = filled_;
            if (eof_) {
                if (start_ == filled_) return std::nullopt;
                return take_line(filled_, filled_);
            }
            if (auto failure = fill()) return std::unexpected(*failure);
        }
    }

private:
    std::string buf_;
    std::size_t start_ = 0;   // first byte of the current line
    std::size_t scan_ = 0;    // bytes before this hold no line feed
    std::size_t filled_ = 0;  // bytes read so far
    bool eof_ = false;

    std::expected<std::optional<std::string_view>, std::string> take_line(std::size_t end, std::size_t next) {
        std::string_view line(buf_.data() + start_, end - start_);
        start_ = scan_ = next;
        if (text::find_utf8_error(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

    // Reads more input; the failure's description, if any.
    std::optional<std::string> fill() {
        if (start_ > 0) {  // drop the lines already handed out
            std::memmove(buf_.data(), buf_.data() + start_, filled_ - start_);
            filled_ -= start_;
            scan_ -= start_;
            start_ = 0;
        }
        if (buf_.size() - filled_ < READ_CHUNK) buf_.resize(std::max(buf_.size() * 2, filled_ + READ_CHUNK));
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buf_.data() + filled_, buf_.size() - filled_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_error_text(errno);
            if (n == 0) eof_ = true;
            filled_ += static_cast<std::size_t>(n);
            return std::nullopt;
        }
    }
};

// Large daemon results kept as text are written from where they are, not copied
// into the response buffer.
constexpr std::size_t BORROW_FROM = 64 * 1024;
constexpr std::size_t MAX_PIECES_PER_WRITE = 64;

// Writes the pieces in order, as few system calls as the system allows; the failure's
// description, if any.
std::optional<std::string> write_all(std::vector<std::string_view>& pieces) {
    std::size_t next = 0;
    while (next < pieces.size()) {
        iovec iov[MAX_PIECES_PER_WRITE];
        int count = 0;
        for (std::size_t k = next; k < pieces.size() && count < static_cast<int>(MAX_PIECES_PER_WRITE); ++k) {
            iov[count].iov_base = const_cast<char*>(pieces[k].data());
            iov[count].iov_len = pieces[k].size();
            ++count;
        }
        ssize_t n = ::writev(STDOUT_FILENO, iov, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error_text(errno);
        if (n == 0) return std::string("failed to write whole buffer");
        auto written = static_cast<std::size_t>(n);
        while (next < pieces.size() && written >= pieces[next].size()) written -= pieces[next++].size();
        if (next < pieces.size()) pieces[next].remove_prefix(written);
    }
    return std::nullopt;
}

// The response text as pieces: the buffer around the borrowed texts, then "\n".
void split_into_pieces(const std::string& out, const std::vector<json::BorrowedText>& borrowed,
                       std::vector<std::string_view>& pieces) {
    pieces.clear();
    std::size_t from = 0;
    for (const json::BorrowedText& b : borrowed) {
        pieces.emplace_back(out.data() + from, b.offset - from);
        pieces.push_back(b.text);
        from = b.offset;
    }
    pieces.emplace_back(out.data() + from, out.size() - from);
}

std::optional<Value> respond_to_line(std::string_view line, const Context& context) {
    auto parsed = json::parse(line);
    if (!parsed) return answer_unreadable_line("parse error: " + parsed.error(), line.size(), context);
    if (!parsed->is_array()) return answer_message(std::move(*parsed), line.size(), context);
    // A batch: members one after another, notifications leave no response.
    json::Array responses;
    for (Value& member : parsed->as_array()) {
        if (auto response = answer_message(std::move(member), std::nullopt, context))
            responses.push_back(std::move(*response));
    }
    if (responses.empty()) return std::nullopt;
    return Value(std::move(responses));
}

}  // namespace

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> run_stdio_loop(const Context& context) {
    LineReader reader;
    std::string out;
    std::vector<json::BorrowedText> borrowed;
    std::vector<std::string_view> pieces;
    for (;;) {
        auto line = reader.next_line();
        if (!line) return std::unexpected("failed to read MCP stdin: " + line.error());
        if (!*line) return {};
        if (text::trim_unicode_whitespace(**line).empty()) continue;
        std::optional<Value> response = respond_to_line(**line, context);
        if (!response) continue;
        // The response and its line feed go out in one write, so the client never
        // waits for a line held back in a buffer.
        out.clear();
        borrowed.clear();
        json::write_compact(*response, out, borrowed, BORROW_FROM);
        out.push_back('\n');
        split_into_pieces(out, borrowed, pieces);
        if (auto failure = write_all(pieces)) return std::unexpected("failed to write MCP response: " + *failure);
        response.reset();
        if (out.capacity() > 4 * READ_CHUNK) std::string().swap(out);  // do not keep a huge buffer
    }
}

}  // namespace kavra::gateway
