/*
 * Checks single members of a request's params and turns a fault into a Failure that names the
 * member. The readers look the member up, ask left_out whether it counts as given, and only then
 * test its type, so a null pointer is never dereferenced. Richer readers build on plainer ones:
 * required_words and the two choice readers fetch their text first and pass its failure on.
 * Choices come back as positions in the caller's list, not as text.
 */
#include "demo_daemon/params.hpp"

#include <algorithm>

namespace kavra::demo {

namespace {

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool left_out(const json::Value* v) { return v == nullptr || v->is_null(); }

// "scope must be all, spoken, visual, or people (got 'Spoken')"
Failure not_a_choice(std::string_view name, std::span<const std::string_view> allowed,
                     std::string_view got) {
    // Two names read "a or b", three or more "a, b, or c".
    const std::string_view last_separator = allowed.size() == 2 ? " or " : ", or ";
    return invalid(std::string(name) + " must be " + join(allowed, last_separator) + " (got '" +
                   std::string(got) + "')");
}

std::expected<std::size_t, Failure> position(std::string_view name,
                                             std::span<const std::string_view> allowed,
                                             std::string_view got) {
    // The match is exact, case included: "Video" does not find "video".
    auto it = std::find(allowed.begin(), allowed.end(), got);
    if (it == allowed.end()) return Fail(not_a_choice(name, allowed, got));
    return static_cast<std::size_t>(it - allowed.begin());
}

}  // namespace

Failure invalid(std::string message) { return {"invalid_params", std::move(message)}; }

Failure not_found(std::string_view what, std::string_view id) {
    return {"not_found", std::string(what) + " not found: " + std::string(id)};
}

std::string join(std::span<const std::string_view> names, std::string_view last_separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names and ", or " as the last separator, i = 1 adds ", " and i = 2, where i +
        // 1 equals the size, adds ", or ". A single name gets no separator, and an empty list
        // gives an empty text.
        if (i > 0) out += (i + 1 == names.size()) ? last_separator : ", ";
        out += names[i];
    }
    return out;
}

std::expected<std::string, Failure> required_text(const json::Object& params,
                                                  std::string_view name) {
    const json::Value* v = params.find(name);
    if (left_out(v)) return Fail(invalid(std::string(name) + " is required"));
    if (!v->is_string()) return Fail(invalid(std::string(name) + " must be a string"));
    // An empty string passes here; required_words is the reader that refuses it.
    return v->as_string();
}

std::expected<std::optional<std::string>, Failure> optional_text(const json::Object& params,
                                                                 std::string_view name) {
    const json::Value* v = params.find(name);
    if (left_out(v)) return std::optional<std::string>();
    if (!v->is_string()) return Fail(invalid(std::string(name) + " must be a string"));
    return std::optional<std::string>(v->as_string());
}

std::expected<std::string, Failure> required_words(const json::Object& params,
                                                   std::string_view name) {
    auto text = required_text(params, name);
    if (!text) return text;
    // Blank text gets the same message as a missing member. Text that passes is returned
    // untrimmed.
    if (is_blank(*text)) return Fail(invalid(std::string(name) + " is required"));
    return text;
}

std::expected<std::uint64_t, Failure> optional_count(const json::Object& params,
                                                     std::string_view name,
                                                     std::uint64_t fallback) {
    const json::Value* v = params.find(name);
    if (left_out(v)) return fallback;
    // The order of the two tests matters: unsigned integers leave first, so an i64 that gets to
    // the second one is reported as negative. 3.5 or the string "3" fails both and is reported as
    // not an integer.
    if (v->is_u64()) return v->as_u64();
    if (v->is_i64()) return Fail(invalid(std::string(name) + " must not be negative"));
    return Fail(invalid(std::string(name) + " must be an integer"));
}

std::expected<std::optional<double>, Failure> optional_number(const json::Object& params,
                                                              std::string_view name) {
    const json::Value* v = params.find(name);
    if (left_out(v)) return std::optional<double>();
    if (!v->is_number()) return Fail(invalid(std::string(name) + " must be a number"));
    return std::optional<double>(v->to_double());
}

std::expected<const json::Object*, Failure> optional_object(const json::Object& params,
                                                            std::string_view name) {
    const json::Value* v = params.find(name);
    if (left_out(v)) return nullptr;
    if (!v->is_object()) return Fail(invalid(std::string(name) + " must be an object"));
    // The caller borrows this pointer and must not use it after params is gone.
    return v->if_object();
}

std::expected<std::size_t, Failure> required_choice(const json::Object& params,
                                                    std::string_view name,
                                                    std::span<const std::string_view> allowed) {
    auto text = required_text(params, name);
    // The failure is wrapped anew because the two expected types hold different values, a string
    // and a position.
    if (!text) return Fail(text.error());
    return position(name, allowed, *text);
}

std::expected<std::size_t, Failure> optional_choice(const json::Object& params,
                                                    std::string_view name,
                                                    std::span<const std::string_view> allowed,
                                                    std::size_t fallback) {
    auto text = optional_text(params, name);
    if (!text) return Fail(text.error());
    // The test before this one was for a failure, this one is for a member left out. An empty
    // string is neither and goes on to position. The fallback is returned without being checked
    // against allowed.
    if (!*text) return fallback;
    return position(name, allowed, **text);
}

}  // namespace kavra::demo
