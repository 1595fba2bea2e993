// The JSON value that every message, schema, daemon request and daemon result of the
// gateway is built in: null, booleans, numbers in one of three forms (u64, i64 for
// negative values, double), strings, arrays, objects with their members sorted by name
// (byte order, a repeated name keeps the last value), and texts kept as they stand.
//
// Written by hand because the bytes are fixed (json/write.hpp, json/read.hpp): no
// packaged JSON library gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kavra::json {

class Value;
struct Member;
using Array = std::vector<Value>;

// A text kept as it stands, immutable and shared by the copies of the value that holds
// it: a text of its own, or a part of a larger text that its owner keeps alive (a view,
// not a copy).
class KeptText {
public:
    explicit KeptText(std::string text);
    // A view into a text that `owner` keeps alive.
    KeptText(std::shared_ptr<const void> owner, std::string_view text);

    std::string_view text() const { return text_; }
    std::size_t size() const { return text_.size(); }

private:
    std::shared_ptr<const void> owner_;
    std::string_view text_;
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
    bool is_raw() const { return std::holds_alternative<RawJson>(v_); }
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
