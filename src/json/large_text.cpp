#include <sys/mman.h>

#include <cstdint>

#include "json/json.hpp"

namespace kavra::json {

namespace {
constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
constexpr std::size_t LARGE_TEXT = 4 * HUGE_PAGE;
}  // namespace

void reserve_text(std::string& text, std::size_t n) {
    text.reserve(n);
#ifdef MADV_HUGEPAGE
    if (text.capacity() < LARGE_TEXT) return;
    // Only whole huge pages inside the buffer; the advice is a hint and may be refused.
    auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    std::uintptr_t last = (begin + text.capacity()) & ~(HUGE_PAGE - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace kavra::json
