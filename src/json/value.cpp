#include "json/json.hpp"

#include <algorithm>

namespace kavra::json {

namespace {

auto lower_bound_by_name(auto& members, std::string_view name) {
    return std::lower_bound(members.begin(), members.end(), name,
                            [](const Member& m, std::string_view n) { return std::string_view(m.name) < n; });
}

}  // namespace

void Object::insert(std::string name, Value value) {
    auto it = lower_bound_by_name(members_, name);
    if (it != members_.end() && it->name == name) {
        it->value = std::move(value);
        return;
    }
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
    if (const Object* o = if_object()) return o->find(name);
    if (const RawJson* r = std::get_if<RawJson>(&v_); r != nullptr && r->text.starts_with('{')) {
        // The text is canonical JSON this library wrote, so it always reads back.
        auto tree = parse(r->text);
        if (!tree) return nullptr;
        v_ = std::move(tree->v_);
        if (const Object* o = if_object()) return o->find(name);
    }
    return nullptr;
}

bool operator==(const Value& a, const Value& b) {
    const RawJson* raw_a = std::get_if<RawJson>(&a.v_);
    const RawJson* raw_b = std::get_if<RawJson>(&b.v_);
    if (raw_a == nullptr && raw_b == nullptr) return a.v_ == b.v_;
    if (raw_a != nullptr && raw_b != nullptr) return raw_a->text == raw_b->text;
    return raw_a != nullptr ? raw_a->text == to_compact(b) : to_compact(a) == raw_b->text;
}

}  // namespace kavra::json
