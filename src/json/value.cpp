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

Object Object::from_members(std::vector<Member>&& members) {
    Object o;
    o.members_ = std::move(members);
    auto& m = o.members_;
    auto by_name = [](const Member& a, const Member& b) { return a.name < b.name; };
    // Daemons usually send members already sorted and unique: one pass tells.
    bool strictly_sorted = true;
    for (std::size_t i = 1; i < m.size(); ++i) {
        if (!(m[i - 1].name < m[i].name)) {
            strictly_sorted = false;
            break;
        }
    }
    if (strictly_sorted) return o;
    std::stable_sort(m.begin(), m.end(), by_name);
    // Keep the last of each run of equal names (the one written last).
    std::size_t out = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i + 1 < m.size() && m[i + 1].name == m[i].name) continue;
        if (out != i) m[out] = std::move(m[i]);
        ++out;
    }
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(out), m.end());
    return o;
}

double Value::to_double() const {
    if (is_u64()) return static_cast<double>(as_u64());
    if (is_i64()) return static_cast<double>(as_i64());
    return as_double();
}

}  // namespace kavra::json
