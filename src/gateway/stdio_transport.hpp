// The stdio transport: MCP messages as lines on standard input and standard output
// (docs/event-loop.md). Lines in, whole messages out; it knows nothing of JSON-RPC ids,
// requests or batches, which are the session's.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/message_sink.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace kavra::gateway {

// The longest line kept: as much as no request comes near. The bytes of a longer line
// are discarded as they arrive.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;

// One line of standard input.
struct InputLine {
    std::string_view text;    // without its line ending; empty for a dropped line
    std::size_t dropped = 0;  // a line over MAX_LINE_BYTES: its size before the line feed
};

// Standard input split into lines: "\n" ends a line, one "\r" before it is dropped,
// and a last line without "\n" still counts. A line over MAX_LINE_BYTES is dropped.
class LineReader {
public:
    // The next line already read (valid until the next call), nothing when no whole
    // line is buffered (read_more, or the input has ended), or the failure of a line
    // that is not UTF-8.
    std::optional<std::expected<InputLine, std::string>> buffered_line();
    // Reads what standard input has, waiting for it if there is nothing yet. The
    // failure's description, if any.
    std::optional<std::string> read_more();
    // Whether the input has ended and every line has been handed out.
    bool ended() const { return eof_ && start_ == filled_ && !dropping_; }

private:
    // A buffer of `size` bytes with the first filled_ bytes kept.
    void resize(std::size_t size);

    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0;
    std::size_t start_ = 0;   // first byte of the current line
    std::size_t scan_ = 0;    // bytes before this hold no line feed
    std::size_t filled_ = 0;  // bytes read so far
    std::optional<std::size_t> dropping_;  // within a line over the bound: its bytes so far
    bool eof_ = false;
};

// Messages waiting to be written, as one buffer and the large texts they borrow.
class Output {
public:
    void add(json::Value message);
    // Whether enough is gathered to write it now.
    bool full() const;
    // Writes what is gathered. The failure's description, if any.
    std::optional<std::string> flush();

private:
    std::string text_;
    std::vector<json::BorrowedText> borrowed_;
    std::vector<json::Value> held_;  // messages whose texts are borrowed, until written
    std::vector<std::string_view> pieces_;
};

class StdioTransport final : public MessageSink {
public:
    StdioTransport();

    // The next line read, as LineReader::buffered_line.
    std::optional<std::expected<InputLine, std::string>> next_line() { return reader_.buffered_line(); }
    std::optional<std::string> read_more() { return reader_.read_more(); }
    bool ended() const { return reader_.ended(); }
    // What a wait on the daemon's exchanges watches for input.
    int input_descriptor() const;
    // Waits for input alone, up to `timeout_ms` (-1: no limit): whether there is some.
    std::expected<bool, std::string> wait_for_input(int timeout_ms) const;

    // Messages are gathered while more input is waiting, and written once enough is
    // gathered or by flush(), always before the loop waits.
    void send(json::Value message) override;
    void flush();
    bool failed() const override { return failure_.has_value(); }
    // The first write's failure, after which nothing more is written.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    LineReader reader_;
    Output output_;
    std::optional<std::string> failure_;
};

}  // namespace kavra::gateway
