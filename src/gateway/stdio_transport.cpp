#include "gateway/stdio_transport.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "platform/stdio.hpp"
#include "text/text.hpp"

namespace kavra::gateway {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
// The usual size of the read buffer.
constexpr std::size_t KEPT_BUFFER = 4 * READ_CHUNK;

}  // namespace

std::optional<std::expected<InputLine, std::string>> LineReader::buffered_line() {
    std::size_t end = 0;
    std::size_t next = 0;
    const void* nl = filled_ > scan_ ? std::memchr(buf_.get() + scan_, '\n', filled_ - scan_) : nullptr;
    if (nl != nullptr) {
        end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.get());
        next = end + 1;
    } else if (!dropping_ && filled_ - start_ > MAX_LINE_BYTES) {
        // Over the bound: what is read of it is discarded, and so is the rest as it comes.
        dropping_ = filled_ - start_;
        filled_ = scan_ = start_;
        if (!eof_) return std::nullopt;
        end = next = filled_;
    } else {
        scan_ = filled_;
        if (!eof_ || (start_ == filled_ && !dropping_)) return std::nullopt;
        end = next = filled_;  // the last line, without a line feed
    }
    std::string_view line(buf_.get() + start_, end - start_);
    start_ = scan_ = next;
    if (!dropping_ && line.size() > MAX_LINE_BYTES) dropping_ = 0;  // over the bound, though read at once
    if (dropping_) return InputLine{.text = {}, .dropped = *std::exchange(dropping_, std::nullopt) + line.size()};
    if (text::find_utf8_error(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return InputLine{.text = line};
}

void LineReader::resize(std::size_t size) {
    // Not zeroed: only what is read into it is ever touched.
    auto fresh = std::make_unique_for_overwrite<char[]>(size);
    if (filled_ > 0) std::memcpy(fresh.get(), buf_.get(), filled_);
    buf_ = std::move(fresh);
    size_ = size;
}

std::optional<std::string> LineReader::read_more() {
    if (dropping_) {  // the bytes of a line over the bound are counted, not kept
        *dropping_ += filled_ - start_;
        filled_ = scan_ = start_;
    }
    if (start_ > 0) {  // drop the lines already handed out
        std::memmove(buf_.get(), buf_.get() + start_, filled_ - start_);
        filled_ -= start_;
        scan_ -= start_;
        start_ = 0;
    }
    // A buffer grown for a long line goes back to its usual size once the line is out.
    if (size_ > KEPT_BUFFER && filled_ + READ_CHUNK <= KEPT_BUFFER) resize(KEPT_BUFFER);
    if (size_ - filled_ < READ_CHUNK) {
        // Doubled, up to a line at the bound and a chunk (a longer one is dropped) in
        // one step from half of it.
        const std::size_t bound = std::max(filled_, MAX_LINE_BYTES) + READ_CHUNK;
        resize(size_ * 2 >= MAX_LINE_BYTES ? bound : std::min(std::max(size_ * 2, filled_ + READ_CHUNK), bound));
    }
    auto n = platform::read_stdin(std::span(buf_.get() + filled_, size_ - filled_));
    if (!n) return std::move(n.error());
    if (*n == 0) eof_ = true;
    filled_ += *n;
    return std::nullopt;
}

// ---- Output -------------------------------------------------------------------

namespace {

// Large daemon results kept as text are written from where they are, not copied into
// the output buffer.
constexpr std::size_t BORROW_FROM = 64 * 1024;
// Gathered messages are written once they reach this size.
constexpr std::size_t GATHER_LIMIT = 256 * 1024;

}  // namespace

void Output::add(json::Value message) {
    const std::size_t borrowed_before = borrowed_.size();
    json::write_compact(message, text_, borrowed_, BORROW_FROM);
    text_.push_back('\n');
    if (borrowed_.size() != borrowed_before) held_.push_back(std::move(message));
}

bool Output::full() const { return text_.size() >= GATHER_LIMIT || !held_.empty(); }

std::optional<std::string> Output::flush() {
    if (text_.empty()) return std::nullopt;
    pieces_.clear();
    std::size_t from = 0;
    for (const json::BorrowedText& b : borrowed_) {
        pieces_.emplace_back(text_.data() + from, b.offset - from);
        from = b.offset;
        pieces_.push_back(b.text);
    }
    pieces_.emplace_back(text_.data() + from, text_.size() - from);
    std::optional<std::string> failure = platform::write_stdout(pieces_);
    text_.clear();
    borrowed_.clear();
    held_.clear();
    if (text_.capacity() > 4 * GATHER_LIMIT) std::string().swap(text_);  // do not keep a huge buffer
    return failure;
}

// ---- The transport ----------------------------------------------------------------

StdioTransport::StdioTransport() { platform::widen_stdout_pipe(); }

int StdioTransport::input_descriptor() const { return platform::stdin_descriptor(); }

std::expected<bool, std::string> StdioTransport::wait_for_input(int timeout_ms) const {
    return platform::wait_for_stdin(timeout_ms);
}

void StdioTransport::send(json::Value message) {
    if (failure_) return;
    output_.add(std::move(message));
    if (output_.full()) failure_ = output_.flush();
}

void StdioTransport::flush() {
    if (!failure_) failure_ = output_.flush();
}

}  // namespace kavra::gateway
