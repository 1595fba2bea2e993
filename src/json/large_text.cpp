// Memory for texts of megabytes, mapped from the system (platform/memory_map.hpp).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "json/large_text.hpp"
#include "platform/memory_map.hpp"

namespace kavra::json {

namespace {

constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
constexpr std::size_t LARGE_TEXT = 4 * HUGE_PAGE;   // reserve_text advises from here
constexpr std::size_t MAPPED_TEXT = HUGE_PAGE / 4;  // LargeText maps from here

// A mapping of at least n bytes that starts on a huge page boundary; null when the
// system refuses. Its length is n rounded up to whole huge pages.
char* map_aligned(std::size_t n, std::size_t& length) {
    length = (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    // Mapped a huge page longer, then trimmed at both ends to the aligned part.
    void* p = platform::map_memory(length + HUGE_PAGE);
    if (p == nullptr) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (aligned > begin) platform::unmap_memory(p, aligned - begin);
    const std::uintptr_t end = begin + length + HUGE_PAGE;
    if (end > aligned + length) platform::unmap_memory(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    char* text = reinterpret_cast<char*>(aligned);
    platform::advise_huge_pages(text, length);
    return text;
}

// Fills the pages of [begin, end) in one call where the system can (Linux 5.14 on):
// for a range of ordinary pages one system call instead of a fault per 4 KiB page.
void populate(std::uintptr_t begin, std::uintptr_t end) {
    constexpr std::uintptr_t PAGE = 4096;
    begin = (begin + PAGE - 1) & ~(PAGE - 1);
    end &= ~(PAGE - 1);
    if (end > begin) platform::populate_pages(reinterpret_cast<void*>(begin), end - begin);
}

}  // namespace

void reserve_text(std::string& text, std::size_t n) {
    if (n <= text.capacity()) return;
    if (n < LARGE_TEXT) {
        text.reserve(n);
        return;
    }
    // Advised before anything is written into it, the old text is copied into the new
    // buffer after. The whole huge pages inside the buffer are advised; the ordinary
    // pages at its two ends, up to a huge page each, are filled in one call each.
    std::string larger;
    larger.reserve(n);
    const auto begin = reinterpret_cast<std::uintptr_t>(larger.data());
    const std::uintptr_t end = begin + larger.capacity();
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = end & ~(HUGE_PAGE - 1);
    if (last > first) {
        platform::advise_huge_pages(reinterpret_cast<void*>(first), last - first);
        populate(begin, first);
        populate(last, end);
    }
    larger.append(text);
    text.swap(larger);
}

LargeText::LargeText(LargeText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeText& LargeText::operator=(LargeText&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

LargeText::~LargeText() { release(); }

void LargeText::release() {
    if (mapped_ != 0) platform::unmap_memory(data_, mapped_);
    else std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
}

bool LargeText::try_reserve(std::size_t n) {
    if (n <= capacity_) return true;
    // Grown by doubling at least, so that appending stays linear.
    const std::size_t capacity = std::max(n, 2 * capacity_);
    char* data = nullptr;
    std::size_t mapped = 0;
    if (capacity >= MAPPED_TEXT) {
        data = map_aligned(capacity, mapped);
    } else {
        data = static_cast<char*>(std::malloc(capacity));
    }
    if (data == nullptr) return false;
    if (size_ != 0) std::memcpy(data, data_, size_);
    const std::size_t size = size_;
    release();
    data_ = data;
    size_ = size;
    capacity_ = mapped != 0 ? mapped : capacity;
    mapped_ = mapped;
    return true;
}

bool LargeText::try_append(std::string_view bytes) {
    if (bytes.size() > capacity_ - size_ && !try_reserve(size_ + bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

void LargeText::append(std::string_view bytes) {
    if (!try_append(bytes)) throw std::bad_alloc();
}

}  // namespace kavra::json
