#include <cstring>

#include "text/text.hpp"

namespace kavra::text {

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const Utf8Sequence sequence = decode_utf8_at(bytes, i);
        if (!sequence.valid) return Utf8Error{i, sequence.truncated ? 0 : sequence.length};
        i += sequence.length;
    }
    return std::nullopt;
}

}  // namespace kavra::text
