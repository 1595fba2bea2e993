// Shared by the demo daemon's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace kavra::demo::testing {

namespace json = kavra::json;

// A request record as the gateway writes it.
inline std::string request(std::uint64_t id, std::string_view method, const json::Value& params) {
    return json::to_compact(json::Object{
        {"kind", "request"}, {"id", id}, {"method", method}, {"params", params}});
}

inline json::Value parse_or_fail(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error()) << " in: " << text.substr(0, 300);
    return v ? std::move(*v) : json::Value();
}

// Checks a body against what the gateway accepts as a reply: one JSON object with an
// unsigned integer "id" equal to the request's, a boolean "ok" and a "data" member;
// a failed reply's data holds string "code" and "message". Returns the parsed reply.
inline json::Value expect_reply_record(std::string_view body, std::uint64_t id) {
    json::Value reply = parse_or_fail(body);
    const json::Object* o = reply.if_object();
    EXPECT_NE(o, nullptr) << body.substr(0, 300);
    if (o == nullptr) return reply;
    const json::Value* rid = o->find("id");
    const json::Value* ok = o->find("ok");
    EXPECT_TRUE(rid != nullptr && rid->is_u64() && rid->as_u64() == id) << body.substr(0, 300);
    EXPECT_TRUE(ok != nullptr && ok->is_bool()) << body.substr(0, 300);
    EXPECT_NE(o->find("data"), nullptr) << body.substr(0, 300);
    if (ok != nullptr && ok->is_bool() && !ok->as_bool()) {
        const json::Value* data = o->find("data");
        EXPECT_TRUE(data != nullptr && data->find("code") != nullptr &&
                    data->find("code")->is_string() && data->find("message") != nullptr &&
                    data->find("message")->is_string())
            << body.substr(0, 300);
    }
    return reply;
}

}  // namespace kavra::demo::testing
