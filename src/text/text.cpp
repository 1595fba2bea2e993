#include "text/text.hpp"

#include <algorithm>

namespace kavra::text {

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return to_lower_ascii(static_cast<unsigned char>(x)) == to_lower_ascii(static_cast<unsigned char>(y));
           });
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
            const int low = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace kavra::text
