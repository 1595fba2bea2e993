// Memory for texts of megabytes: daemon reply bodies as they arrive, resource texts,
// and large strings. The huge page advice of the library lives behind this header alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavra::json {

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


}  // namespace kavra::json
