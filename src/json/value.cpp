/*
 * Keeps object members in a vector sorted by name, and defines when two values are equal and how a
 * fragment becomes a tree. Lookups and insertions share one binary search, which is right only
 * while that order holds; building from a span sorts first where needed. Equality leans on the
 * compact writer, expansion on the reader.
 */
#include "json/read.hpp"
#include "json/write.hpp"

#include <algorithm>
#include <cmath>

namespace kavra::json {

namespace {

// The iterator is const or not as `members` is, so both find() overloads can use it. It may be
// end() or stand at a greater name: callers test for both.
auto lower_bound_by_name(auto& members, std::string_view name) {
    return std::lower_bound(members.begin(), members.end(), name,
                            [](const Member& m, std::string_view n) { return std::string_view(m.name) < n; });
}

}  // namespace

KeptText::KeptText(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    // Viewed at its final heap address: a view of the parameter would dangle once the constructor
    // returns.
    text_ = *owned;
    owner_ = std::move(owned);
}

// A null data pointer becomes an empty literal, so the writer's memcpy gets a valid pointer even
// for zero bytes.
KeptText::KeptText(std::shared_ptr<const void> owner, std::string_view text)
    : owner_(std::move(owner)), text_(text.data() != nullptr ? text : std::string_view("")) {}

void Object::insert(std::string name, Value value) {
    auto it = lower_bound_by_name(members_, name);
    if (it != members_.end() && it->name == name) {
        it->value = std::move(value);
        return;
    }
    // Later members shift and the vector may reallocate: pointers from find() do not outlive an
    // insertion.
    members_.insert(it, Member{std::move(name), std::move(value)});
}

const Value* Object::find(std::string_view name) const {
    auto it = lower_bound_by_name(members_, name);
    return it != members_.end() && it->name == name ? &it->value : nullptr;
}

Value* Object::find(std::string_view name) {
    auto it = lower_bound_by_name(members_, name);
    return it != members_.end() && it->name == name ? &it->value : nullptr;
}

Object Object::from_members(std::span<Member> members) {
    Object o;
    const std::size_t n = members.size();
    o.members_.reserve(n);
    // Daemons usually send members sorted and unique: one pass tells.
    bool strictly_sorted = true;
    for (std::size_t i = 1; i < n && strictly_sorted; ++i) strictly_sorted = members[i - 1].name < members[i].name;
    if (strictly_sorted) {
        for (Member& m : members) o.members_.push_back(std::move(m));
        return o;
    }
    // Otherwise order the positions by name (stable: repeats keep their input order)
    // and move each member once, keeping the last of a run of equal names.
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return members[a].name < members[b].name; });
    for (std::size_t k = 0; k < n; ++k) {
        // Names b, a, b give the order 1, 0, 2: position 0 is skipped in favour of 2, its later
        // repeat. The name looked at ahead is still intact, as its member moves in a later round.
        if (k + 1 < n && members[order[k + 1]].name == members[order[k]].name) continue;
        o.members_.push_back(std::move(members[order[k]]));
    }
    return o;
}

double Value::to_double() const {
    if (is_u64()) return static_cast<double>(as_u64());
    if (is_i64()) return static_cast<double>(as_i64());
    return as_double();
}

const Value* Value::find(std::string_view name) const {
    const Object* o = if_object();
    return o != nullptr ? o->find(name) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
    const KeptText* kept_a = a.if_kept();
    const KeptText* kept_b = b.if_kept();
    // Settled before the null test, so that a kept text "null" equals a null value.
    if (kept_a != nullptr || kept_b != nullptr) {
        if (kept_a != nullptr && kept_b != nullptr) return kept_a->text() == kept_b->text();
        return kept_a != nullptr ? kept_a->text() == to_compact(b) : to_compact(a) == kept_b->text();
    }
    // A double that is not finite is written "null".
    const bool null_a = a.is_null() || (a.is_double() && !std::isfinite(a.as_double()));
    const bool null_b = b.is_null() || (b.is_double() && !std::isfinite(b.as_double()));
    if (null_a || null_b) return null_a && null_b;
    // Constructors store an integer by its sign, so equal integers share a kind.
    if (a.storage().index() != b.storage().index()) return false;
    // Finite doubles: the shortest round-trip digits tell every value apart, and the sign
    // tells -0.0 from 0.0.
    if (a.is_double()) return a.as_double() == b.as_double() && std::signbit(a.as_double()) == std::signbit(b.as_double());
    // Arrays and objects compare element by element with this same equality.
    return a.storage() == b.storage();
}

Value expand(const Value& value) {
    if (const Fragment* f = value.if_fragment()) return *parse(f->text());
    if (const Array* a = value.if_array()) {
        Array out;
        out.reserve(a->size());
        for (const Value& e : *a) out.push_back(expand(e));
        return out;
    }
    if (const Object* o = value.if_object()) {
        Object out;
        // Names arrive sorted and unique, so each insertion lands at the end and shifts nothing.
        for (const Member& m : *o) out.insert(m.name, expand(m.value));
        return out;
    }
    // A RawJson comes out unchanged here, as scalars do.
    return value;
}

}  // namespace kavra::json
