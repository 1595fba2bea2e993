// International domain names: the URL Standard's "domain to ASCII" for the host parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavra::daemon {

// Why a domain is refused; the host parser gives the same texts for the domains it
// refuses before and after this step.
inline constexpr std::string_view INVALID_IDN = "invalid international domain name";
inline constexpr std::string_view INVALID_DOMAIN_CHARACTER = "invalid domain character";

// The URL Standard's "domain to ASCII" with beStrict false, before its empty and
// forbidden-code-point checks: ASCII labels lower-cased, other labels mapped with
// UTS #46 (through libidn2, loaded on first use) and written as A-labels, A-labels
// checked, and the bidi rule applied across the labels. The domain is split at full
// stops and the three code points UTS #46 maps to one. The error is a short reason.
std::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace kavra::daemon
