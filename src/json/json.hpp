// The JSON value, reader and writer that every message, schema, daemon request and
// daemon result of the gateway is built in.
//
// Written by hand because the bytes are fixed: objects keep their members sorted by
// name (byte order) and a repeated name keeps the last value; numbers keep one of three
// forms (u64, i64 for negative values, double) and doubles are written with the
// shortest round-trip digits and always look like floats ("12.0", "1e16"); the reader
// reports faults with exact descriptions and "line L column C" positions, and reads
// decimal text correctly rounded. No packaged JSON library gives all of that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kavra::json {

class Value;
class LargeText;
class ChunkedText;
class EarlyCheck;
struct Member;
using Array = std::vector<Value>;

// A place in a canonical container's text where indenting it can start afresh: the
// index of a comma outside strings, and how many containers are open there (the
// container itself counted). The check records one every megabyte or so of a large
// container, and the indented writer then indents its parts on two threads.
struct SplitPoint {
    std::size_t at;
    int depth;
    friend bool operator==(const SplitPoint&, const SplitPoint&) = default;
};

// What keeps a kept text alive: its own string, the larger text it is part of, or its
// maker; and the text's split points, when it has any.
class TextOwner {
public:
    virtual ~TextOwner() = default;
    virtual std::span<const SplitPoint> split_points() const { return {}; }
    // Whether the text lies in memory of its own (see SharedText::pages_of_its_own).
    virtual bool pages_of_its_own() const { return false; }
};

// A text that the values read from it may share instead of copying: `owner` keeps it
// alive. With `pages_of_its_own`, its memory was mapped for it alone (a LargeText of half
// a megabyte and more), is never written again and goes back to the system when the
// owner lets it go: the output may then lend its pages to a pipe instead of copying them.
struct SharedText {
    SharedText() = default;
    SharedText(std::nullptr_t) {}
    template <class T>
    SharedText(std::shared_ptr<T> owner, bool pages_of_its_own = false)
        : owner(std::move(owner)), pages_of_its_own(pages_of_its_own) {}

    std::shared_ptr<const void> owner;
    bool pages_of_its_own = false;
};

// Makes a text when it is written, for a text too large to be worth holding: it hands
// the text on in pieces, in order, and gives the same bytes each time it is asked.
class TextMaker : public TextOwner {
public:
    // Hands the text to `put` piece by piece; stops when `put` gives false, and then
    // gives false itself.
    virtual bool make(const std::function<bool(std::string_view)>& put) const = 0;
    // The same, handing the pieces that lie in memory of their own to `lend` instead of
    // `put` (see SharedText::pages_of_its_own): the memory is let go once `lend` returns,
    // so the pages may be lent rather than copied. By default, everything goes to `put`.
    virtual bool make(const std::function<bool(std::string_view)>& put,
                      const std::function<bool(std::string_view)>& lend) const {
        (void)lend;
        return make(put);
    }
};

// A text kept as it stands, immutable and shared by the copies of the value that holds
// it: a text of its own, a part of a larger text that its owner keeps alive (a view,
// not a copy), or a text a TextMaker makes when it is written. The output loop writes a
// made text out as it is made; text() makes it whole once, for any other use.
class KeptText {
public:
    explicit KeptText(std::string text);
    // A view into a text that `owner` keeps alive, with the split points of its
    // indented form (indices into the view) when it has any.
    KeptText(SharedText owner, std::string_view text, std::vector<SplitPoint> split_points = {});
    // A made text: no bytes until it is written or text() is asked for.
    explicit KeptText(std::shared_ptr<const TextMaker> maker) : owner_(std::move(maker)) {}

    std::string_view text() const {
        if (text_.data() == nullptr) make_whole();
        return text_;
    }
    // The text's length; a made text is counted as it is made, not held.
    std::size_t size() const;
    // The maker of a made text not yet made whole, else null.
    const TextMaker* maker() const {
        return text_.data() == nullptr ? static_cast<const TextMaker*>(owner_.get()) : nullptr;
    }
    // Where indenting the text can start afresh, in order; mostly none.
    std::span<const SplitPoint> split_points() const { return owner_->split_points(); }
    // Whether the text is a view into memory of its own (SharedText::pages_of_its_own).
    bool pages_of_its_own() const { return owner_->pages_of_its_own(); }

private:
    void make_whole() const;

    // What keeps the text alive: its own string, the text it is a view into, or its
    // maker (then the text is null until made whole).
    mutable std::shared_ptr<const TextOwner> owner_;
    mutable std::string_view text_;
};

// A text the writer puts out as it stands: a value written once ahead of time (the tool
// catalogue, resource texts) and handed on in every response that carries it. The writer
// trusts it to be JSON; the compact writer copies it and the indented writer re-indents
// it, so it should be compact JSON, written by this library.
struct RawJson : KeptText {
    using KeptText::KeptText;
    friend bool operator==(const RawJson& a, const RawJson& b) { return a.text() == b.text(); }
};

// An array or object read from a text and kept as its canonical compact text (members
// sorted, numbers and strings as the compact writer writes them) instead of as a tree:
// the reader makes these for containers nested deeper than the levels it was asked to
// build. A fragment is opaque: lookups do not enter it, and nothing changes it behind
// its owner's back. The compact writer copies the text, the indented writer re-indents
// it; expand() gives the tree it stands for, for the rare caller that wants one.
//
// A large fragment read from a text handed to the reader as shared (a daemon reply body)
// is a view into that text, which it keeps alive, instead of a copy of its bytes.
struct Fragment : KeptText {
    using KeptText::KeptText;
    friend bool operator==(const Fragment& a, const Fragment& b) { return a.text() == b.text(); }
};

// An object: members sorted by name in ascending byte order, names unique.
class Object {
public:
    // The special members are defined below, where Member is complete (some compilers
    // need the element type of members_ complete wherever they are instantiated).
    Object();
    ~Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    // Copies the members: for small objects built in code.
    Object(std::initializer_list<Member> members);

    // Inserts the member; a present name gets the new value.
    void insert(std::string name, Value value);
    const Value* find(std::string_view name) const;
    Value* find(std::string_view name);

    // Defined below, where Member is complete.
    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    std::vector<Member>::iterator begin();
    std::vector<Member>::iterator end();

    // Takes members in any order, repeats allowed: sorts them and keeps the last
    // value of a repeated name. The members are moved out of the span.
    static Object from_members(std::span<Member> members);

    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> members_;
};

class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                                 std::string, Array, Object, RawJson, Fragment>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    // Integers: non-negative values are stored as u64, negative ones as i64.
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    Value(I i) {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) {
                v_ = static_cast<std::int64_t>(i);
                return;
            }
        }
        v_ = static_cast<std::uint64_t>(i);
    }
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o);  // defined below, where Member is complete
    Value(RawJson r) : v_(std::move(r)) {}
    Value(Fragment f) : v_(std::move(f)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_u64() const { return std::holds_alternative<std::uint64_t>(v_); }
    bool is_i64() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_double() const { return std::holds_alternative<double>(v_); }
    bool is_integer() const { return is_u64() || is_i64(); }
    bool is_number() const { return is_u64() || is_i64() || is_double(); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }
    bool is_fragment() const { return std::holds_alternative<Fragment>(v_); }

    // Checked access: the caller has tested the kind first.
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    double as_double() const { return std::get<double>(v_); }
    // Any number as a double (integers converted).
    double to_double() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Null when the value is of another kind.
    const std::string* if_string() const { return std::get_if<std::string>(&v_); }
    const Array* if_array() const { return std::get_if<Array>(&v_); }
    const Object* if_object() const { return std::get_if<Object>(&v_); }
    Object* if_object() { return std::get_if<Object>(&v_); }
    const RawJson* if_raw() const { return std::get_if<RawJson>(&v_); }
    const Fragment* if_fragment() const { return std::get_if<Fragment>(&v_); }
    // A RawJson or a Fragment: the text kept as it stands; null for any other kind.
    const KeptText* if_kept() const {
        if (const RawJson* raw = if_raw()) return raw;
        return if_fragment();
    }

    // Member lookup on an object built as a tree; null for a missing member or any other
    // kind of value, a Fragment included.
    const Value* find(std::string_view name) const;

    const Storage& storage() const { return v_; }

    // The one equality of values: two values are equal when the compact writer writes
    // the same bytes for them. So 1 (an integer) and 1.0 differ, -0.0 and 0.0 differ, a
    // double that is not finite equals null (both are written "null"), and a Fragment or
    // RawJson equals any value whose compact text is its text.
    friend bool operator==(const Value& a, const Value& b);

private:
    Storage v_;
};

struct Member {
    std::string name;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

// ---- Writer ----------------------------------------------------------------

// Compact form: no white space; only '"', '\\' and U+0000..U+001F are escaped.
void write_compact(const Value& value, std::string& out);
std::string to_compact(const Value& value);

// The number of bytes write_compact writes for the value, counted without writing
// them: a pass over the tree, with the texts of RawJson and Fragment values counted by
// their size.
std::size_t compact_size(const Value& value);

// The compact text of the value as one JSON string (quoted, escaped), appended to
// `out`. The compact text is escaped as it is written, never held on its own.
void write_compact_as_string(const Value& value, std::string& out);

// Indented form: two spaces per level, ": " after names, {} and [] for empty
// containers, no final line feed.
void write_pretty(const Value& value, std::string& out);
std::string to_pretty(const Value& value);

// The indented form escaped as the inside of a JSON string (what append_escaped gives
// for it), appended to `out` in one pass: a large text is never held unescaped.
void append_pretty_escaped(const Value& value, std::string& out);
void append_pretty_escaped(const Value& value, LargeText& out);
void append_pretty_escaped(const Value& value, ChunkedText& out);

// A string as a quoted, escaped JSON string.
void write_string(std::string_view s, std::string& out);
// The same escapes, without the quotes.
void append_escaped(std::string_view s, std::string& out);
void append_escaped(std::string_view s, LargeText& out);
void append_escaped(std::string_view s, ChunkedText& out);

// Compact form for large values: RawJson and Fragment texts of at least `borrow_from`
// bytes are not copied into `out`; each is listed in `borrowed` with the offset of `out`
// where it stands, so that the caller can hand the pieces to the system without a copy.
// A made text (KeptText with a TextMaker) is listed likewise, whatever its size, with its
// maker instead of a text: the caller writes it out as it is made.
// `out` is sized for the text and one more byte before it is written.
struct BorrowedText {
    std::size_t offset;
    std::string_view text;
    const TextMaker* made = nullptr;
    bool pages_of_its_own = false;  // the text's memory may be lent (SharedText)
};
void write_compact(const Value& value, std::string& out, std::vector<BorrowedText>& borrowed,
                   std::size_t borrow_from);

// A double as the writer renders it ("12.0", "0.5", "1e16", "-0.0").
void write_double(double d, std::string& out);

// ---- Reader ----------------------------------------------------------------

// Nesting deeper than this many arrays and objects is "recursion limit exceeded".
inline constexpr int MAX_DEPTH = 127;

// Reads exactly one JSON text (JSON white space around it allowed). The error is the
// fault's description followed by " at line L column C".
//
// Arrays and objects are built as trees down to `built_levels` levels of nesting (the
// top value is level 1); deeper ones become Fragments. Large daemon results are read
// with two levels: the reply and its data stay inspectable, and the rest costs about
// its text in memory instead of a tree several times that size. Faults and their
// positions are the same whatever the levels.
std::expected<Value, std::string> parse(std::string_view text, int built_levels = MAX_DEPTH);

// Like parse, but when the top value is an object its members are handed out in input
// order with repeated names kept (the returned value is then null). Other top values
// come back as from parse.
std::expected<Value, std::string> parse_keeping_top_members(std::string_view text,
                                                            std::vector<Member>& top_members,
                                                            bool& top_is_object,
                                                            int built_levels = MAX_DEPTH);

// The same for a text that `owner` keeps alive: fragments of at least
// SHARED_FRAGMENT_BYTES that stand in the text as they are (already canonical) are views
// into it that share its ownership, not copies. `early`, when not null, is a check of
// the text made while it arrived (EarlyCheck, below), whose verdicts the reader takes.
inline constexpr std::size_t SHARED_FRAGMENT_BYTES = 64 * 1024;
std::expected<Value, std::string> parse_keeping_top_members(std::string_view text,
                                                            const SharedText& owner,
                                                            std::vector<Member>& top_members,
                                                            bool& top_is_object,
                                                            int built_levels = MAX_DEPTH,
                                                            EarlyCheck* early = nullptr);

// Checking a reply while it arrives. Receiving a large reply takes milliseconds, and
// checking the containers it keeps as text takes as long again. An EarlyCheck does that
// check on a thread of its own while the text arrives: it skims the levels that are
// built and checks each container below them as soon as its bytes come in. A reader
// given the EarlyCheck of its text takes the verdicts it has (the same a check of its
// own would give) instead of walking those bytes again.
class EarlyCheck {
public:
    // For a text of `length` bytes that will arrive in order at `data`, which must not
    // move or change while the EarlyCheck lives; `built_levels` as the reader's.
    EarlyCheck(const char* data, std::size_t length, int built_levels);
    // Stops the check and waits for its threads.
    ~EarlyCheck();
    EarlyCheck(const EarlyCheck&) = delete;
    EarlyCheck& operator=(const EarlyCheck&) = delete;

    // The first n bytes are in place (n only grows).
    void arrived(std::size_t n);

    // For the reader. Whether this is the check of `text` (the same bytes, all arrived).
    bool covers(std::string_view text) const;
    // The check's verdict on the container at `start` with at most `max_depth` levels:
    // its end, or 0 when it is not canonical; nothing when the check did not reach it.
    // Its split points are added to `points` (when not null). Waits until the check has
    // passed `start`; asked in order of `start`.
    std::optional<std::size_t> verdict(std::size_t start, int max_depth, std::vector<SplitPoint>* points = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The value with every Fragment in it read into the tree it stands for (RawJson texts
// are left as they are). A fragment's text is canonical JSON the reader wrote, so it
// always reads back.
Value expand(const Value& value);

// ---- Large texts -------------------------------------------------------------

// Reserves room for a text of about n bytes. A buffer of 8 MiB and more is advised to use
// huge pages (Linux) before the text is copied into it, which saves most of the page
// faults of filling it; LargeText does better for texts that can live in one.
void reserve_text(std::string& text, std::size_t n);

// A text that grows to megabytes (a daemon reply body, filled as it arrives): from half
// a megabyte on it lives in memory of its own, aligned to 2 MiB pages and advised to use
// them where the system offers transparent huge pages (Linux). Filling fresh memory then
// costs a page fault per 2 MiB instead of per 4 KiB, which on virtual machines takes
// longer than receiving the bytes. Smaller texts are ordinary heap memory.
class LargeText {
public:
    LargeText() = default;
    LargeText(LargeText&& other) noexcept;
    LargeText& operator=(LargeText&& other) noexcept;
    LargeText(const LargeText&) = delete;
    LargeText& operator=(const LargeText&) = delete;
    ~LargeText();

    // Room for n bytes in all, grown by doubling at least; false when the memory cannot
    // be had.
    bool try_reserve(std::size_t n);
    // False when the memory for it cannot be had (the text is then unchanged).
    bool try_append(std::string_view bytes);
    // As std::string's: std::bad_alloc when the memory cannot be had.
    void append(std::string_view bytes);
    void append(const char* bytes, std::size_t n) { append(std::string_view(bytes, n)); }
    void push_back(char c) { append(std::string_view(&c, 1)); }

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    // Room for at least n more bytes at the end of the text, to be written in place and
    // then taken into it with take_room(); null when the memory cannot be had. Its end is
    // room_end().
    char* room(std::size_t n) { return n <= capacity_ - size_ || try_reserve(size_ + n) ? data_ + size_ : nullptr; }
    char* room_end() const { return data_ + capacity_; }
    // The bytes written into the room up to `end` belong to the text.
    void take_room(const char* end) { size_ = static_cast<std::size_t>(end - data_); }

    // Whether the text lives in a mapping of its own, which goes back to the system when
    // the text does (from half a megabyte on).
    bool pages_of_its_own() const { return mapped_ != 0; }
    // Empty, its memory kept for what is written next.
    void clear() { size_ = 0; }
    std::size_t capacity() const { return capacity_; }

private:
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;  // the length of the mapping at data_; 0 for heap memory
};

// A text handed on in pieces as it is written, where it is too large to hold: the bytes
// gather in a buffer of `piece` bytes that goes to `put` whenever it fills, and what is
// left at finish(); bytes appended a whole piece or more at a time go to `put` as they
// stand, without a copy. Once `put` gives false, the rest is dropped.
class ChunkedText {
public:
    // With `lend`, the bytes of a LargeText of pages of its own given to append_spent go
    // to it instead.
    ChunkedText(const std::function<bool(std::string_view)>& put, std::size_t piece,
                const std::function<bool(std::string_view)>* lend = nullptr);
    ChunkedText(const ChunkedText&) = delete;
    ChunkedText& operator=(const ChunkedText&) = delete;

    void append(std::string_view bytes);
    void append(const char* bytes, std::size_t n) { append(std::string_view(bytes, n)); }
    void push_back(char c) {
        if (buffer_.size() == piece_) hand_on();
        buffer_.push_back(c);
    }
    // Whether append_spent lends the pages of a LargeText of its own.
    bool lends() const { return lend_ != nullptr; }
    // Appends a text that is let go afterwards: a LargeText of pages of its own is lent
    // (after what is gathered) where the ChunkedText lends, else its bytes are appended.
    void append_spent(LargeText text);
    // Hands on what is left; whether `put` took every piece.
    bool finish();

private:
    void hand_on();

    const std::function<bool(std::string_view)>& put_;
    const std::function<bool(std::string_view)>* lend_;
    std::size_t piece_;
    std::string buffer_;
    bool refused_ = false;
};

// ---- Inline definitions that need Member complete ---------------------------

inline Object::Object(std::initializer_list<Member> members) {
    for (const Member& m : members) insert(m.name, m.value);
}

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }
inline Object::Object() = default;
inline Object::~Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }
inline Value::Value(Object o) : v_(std::move(o)) {}

}  // namespace kavra::json
