// URL parsing: the ground-truth vectors, the parts the transport uses, and the cases
// around them that the vectors leave out (IDNA where libidn2 is stricter than the URL
// Standard, malformed UTF-8, numbers past 64 bits, libidn2 loaded only when needed).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/url.hpp"
#include "json/read.hpp"

namespace {

using kavra::daemon::default_port;
using kavra::daemon::parse_url;
namespace json = kavra::json;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Ground truth -----------------------------------------------------------

TEST(UrlVectorsTest, EveryVectorHolds) {
    const std::string text = read_file(std::string(KAVRA_VECTORS_DIR) + "/url.jsonl");
    ASSERT_FALSE(text.empty()) << "url.jsonl missing or empty";
    // Lines split on "\n" only: some inputs hold U+2028, U+0085 or DEL.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        SCOPED_TRACE(line);

        auto vector = json::parse(line);
        ASSERT_TRUE(vector.has_value()) << vector.error();
        const json::Value* input = vector->find("input");
        ASSERT_TRUE(input && input->is_string());
        const auto url = parse_url(input->as_string());

        const json::Value* ok = vector->find("ok");
        if (!ok) {
            ASSERT_TRUE(vector->find("error"));
            EXPECT_FALSE(url.has_value()) << "parsed as " << url->href;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->href, ok->as_string());
        EXPECT_EQ(url->scheme, vector->find("scheme")->as_string());
        EXPECT_EQ(url->has_host, vector->find("has_host")->as_bool());
        if (const json::Value* host = vector->find("host")) {
            EXPECT_EQ(url->host, host->is_null() ? std::string() : host->as_string());
        }
        if (const json::Value* port = vector->find("port")) {
            const std::optional<std::uint16_t> effective = url->port.has_value() ? url->port : default_port(url->scheme);
            if (port->is_null()) {
                EXPECT_EQ(effective, std::nullopt);
            } else {
                EXPECT_EQ(effective, std::optional<std::uint16_t>(static_cast<std::uint16_t>(port->as_u64())));
            }
        }
    }
}

// ---- Parts ------------------------------------------------------------------

TEST(UrlTest, DefaultPortsAreThoseOfTheSpecialSchemes) {
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    for (std::string_view none : {"file", "gopher", "tcp", "HTTP", ""}) {
        EXPECT_EQ(default_port(none), std::nullopt) << none;
    }
}

TEST(UrlTest, PartsForTheRequest) {
    struct Case {
        std::string_view input, href, host;
        std::optional<std::uint16_t> port;
        std::string_view path_and_query;
    };
    const Case cases[] = {
        {"http://127.0.0.1:59666/v1/rpc-json", "http://127.0.0.1:59666/v1/rpc-json", "127.0.0.1", 59666,
         "/v1/rpc-json"},
        {"https://[::1]", "https://[::1]/", "[::1]", std::nullopt, "/"},
        {"http://u:p@h:80/a/../b?x=1#frag", "http://u:p@h/b?x=1#frag", "h", std::nullopt, "/b?x=1"},
        {"http://h?#f", "http://h/?#f", "h", std::nullopt, "/?"},
        {"mailto:a@b?subject=x#f", "mailto:a@b?subject=x#f", "", std::nullopt, "a@b?subject=x"},
        // Without a host, a path that begins with an empty segment is written after "/."
        // so that it does not read as an authority; the path itself has no "/.".
        {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", "", std::nullopt, "//not-a-host/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->href, c.href);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path_and_query, c.path_and_query);
    }
}

// ---- Beyond the vectors -------------------------------------------------------

struct Expect {
    std::string input;
    std::optional<std::string> href;  // none: no URL
};

void expect_all(const std::vector<Expect>& cases) {
    for (const Expect& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const auto url = parse_url(c.input);
        if (c.href) {
            ASSERT_TRUE(url.has_value()) << url.error();
            EXPECT_EQ(url->href, *c.href);
        } else {
            EXPECT_FALSE(url.has_value()) << "parsed as " << url->href;
        }
    }
}

// libidn2 adds IDNA2008's rules (no symbols or emoji, no hyphens at the ends or in the
// third and fourth place) and its own reading of A-labels; the URL Standard has none of
// them, but checks the bidi rule across the whole domain.
TEST(UrlTest, InternationalHostsFollowTheUrlStandardWhereLibidn2Differs) {
    expect_all({
        {"http://-ü-/", "http://xn-----xka/"},
        {"http://ab--ü/", "http://xn--ab---3ra/"},
        {"http://-\u0301/", "http://xn----xbb/"},  // a combining mark after a hyphen
        {"http://ß💩.de/", "http://xn--zca6007w.de/"},
        {"http://\u00df\uff0d/", "http://xn----pfa/"},  // fullwidth hyphen-minus at the end
        {"http://ꀀꀁß-💩/", "http://xn----pfa4233jea65174b/"},  // Yi letters next to ß
        {"http://xn-----xka/", "http://xn-----xka/"},
        {"http://ｘｎ--ls8h/", "http://xn--ls8h/"},
        {"http://com3.ا/", "http://com3.xn--mgb/"},
        // Refused: joiners out of context, punycode that decodes to ASCII or not at
        // all, a mapped A-label whose letters break the bidi rule, and labels that
        // break it beside a right-to-left one.
        {"http://a\u200d💩/", std::nullopt},
        {"http://xn--aa-/", std::nullopt},
        {"http://xn--ls8h-/", std::nullopt},
        {"http://\u200bxn--zca256a0x7f/", std::nullopt},
        {"http://3com.ا/", std::nullopt},
        {"http://a$.ا/", std::nullopt},
        {"http://xn--mgb.3com/", std::nullopt},
        {"http://ا{\u0301/", std::nullopt},
    });
}

// libidn2 reads text up to the first NUL: the rest of the label must not be lost.
TEST(UrlTest, NulInsideAnInternationalLabelIsNoHost) {
    using namespace std::string_literals;
    expect_all({
        {"http://ü\0evil.com/"s, std::nullopt},
        {"http://ü%00evil.com/", std::nullopt},
        {"http://xn--tda%00x/", std::nullopt},
    });
}

// Bytes that are no UTF-8 read as U+FFFD, one per maximal invalid subpart, as browsers
// decode them; in a domain they make no host.
TEST(UrlTest, MalformedUtf8BecomesReplacementCharacters) {
    const std::string fffd = "%EF%BF%BD";
    expect_all({
        {"http://h/\xff", "http://h/" + fffd},
        {"http://h/\xe2\x82", "http://h/" + fffd},
        {"http://h/\xf0\x9f\x92x", "http://h/" + fffd + "x"},
        {"http://h/?\xc0\xaf", "http://h/?" + fffd + fffd},
        {"http://h/#\xed\xa0\x80", "http://h/#" + fffd + fffd + fffd},
        {"http://h/\xf4\x90\x80\x80", "http://h/" + fffd + fffd + fffd + fffd},
        {"sc://\xff/", "sc://" + fffd + "/"},
        {"http://\xff/", std::nullopt},
        {"http://%ff/", std::nullopt},
        {"http://a%C3/", std::nullopt},
    });
}

TEST(UrlTest, NumbersPast64BitsDoNotWrapAround) {
    const std::string zeros(5000, '0');
    expect_all({
        {"http://h:18446744073709551696/", std::nullopt},  // 2^64 + 80
        {"http://18446744073709551617/", std::nullopt},    // 2^64 + 1
        {"http://0x10000000000000001/", std::nullopt},
        {"http://1.1.1.18446744073709551617/", std::nullopt},
        {"http://h:" + zeros + "80/", "http://h/"},
        {"http://" + zeros + "1/", "http://0.0.0.1/"},
        {"http://0x" + zeros + "7f.1/", "http://127.0.0.1/"},
    });
}

// ---- Start-up cost ------------------------------------------------------------

#ifdef __APPLE__
constexpr const char* IDN2_LIBRARY = "libidn2.0.dylib";
#else
constexpr const char* IDN2_LIBRARY = "libidn2.so.0";
#endif

bool idn2_loaded() { return dlopen(IDN2_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

// In a fresh process: ASCII hosts leave libidn2 unloaded, the first international one
// loads it.
[[noreturn]] void load_idn2_only_when_needed() {
    if (idn2_loaded()) std::_Exit(2);
    for (const char* ascii : {"http://127.0.0.1:59666/v1/rpc-json", "HTTP://LOCALHOST/", "http://[::1]/",
                              "http://ex%41mple.com./", "http://0x7f.1/", "http://a..b-/", "custom://münchen/"}) {
        if (!parse_url(ascii)) std::_Exit(3);
    }
    if (idn2_loaded()) std::_Exit(4);
    if (!parse_url("http://münchen.de/")) std::_Exit(5);
    std::_Exit(idn2_loaded() ? 0 : 6);
}

TEST(UrlTest, Libidn2IsLoadedOnlyForInternationalHosts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-run in a new process
    EXPECT_EXIT(load_idn2_only_when_needed(), testing::ExitedWithCode(0), "");
}

}  // namespace
