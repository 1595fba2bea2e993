#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "gateway/dispatch.hpp"
#include "gateway/identity.hpp"
#include "gateway/jsonrpc.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

// Bytes allocated with operator new while a test counts them. The whole test binary
// allocates through these (every form is replaced, so that each new meets its own
// delete under sanitizers too); only the counting window is looked at.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> counted_bytes{0};

void* counted_alloc(std::size_t size) noexcept {
    if (counting.load(std::memory_order_relaxed)) counted_bytes.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* counted_alloc_or_abort(std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    std::abort();
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc_or_abort(size); }
void* operator new[](std::size_t size) { return counted_alloc_or_abort(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace json = kavra::json;
using namespace kavra::gateway;

namespace {

// Bytes handle_message allocates to answer the message (the response included).
std::size_t bytes_to_answer(std::string_view message) {
    auto value = json::parse(message);
    EXPECT_TRUE(value) << message;
    counted_bytes = 0;
    counting = true;
    std::optional<json::Value> response = handle_message(std::move(*value), Context{"http://127.0.0.1:9/v1/rpc-json"});
    counting = false;
    EXPECT_TRUE(response && response->find("result")) << message;
    return counted_bytes;
}

}  // namespace

// The modern members are moved in beside the handler's result; the result itself (for
// tools/list the 13 KB catalogue text, for tools/call a daemon result of any size)
// goes through without a copy. The legacy answer to the same method is the measure.
TEST(ModernEra, ResultMembersAddNoCopyOfTheResult) {
    const std::string legacy_line = json::to_compact(*handle_message(*json::parse(R"({"id":1,"method":"tools/list"})"), Context{}));
    const std::string_view modern =
        R"({"id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
    bytes_to_answer(modern);  // first use builds the constants once
    const std::size_t legacy_bytes = bytes_to_answer(R"({"id":1,"method":"tools/list"})");
    const std::size_t modern_bytes = bytes_to_answer(modern);
    ASSERT_GT(legacy_line.size(), 10'000u);
    EXPECT_GE(modern_bytes, legacy_bytes);
    EXPECT_LT(modern_bytes - legacy_bytes, legacy_line.size() / 4);
}
