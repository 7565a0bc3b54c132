/*
 * Pins which texts parse_url reads, which origin and path come out, and which texts it refuses.
 * One parameterised test runs each table row through both parse_url and the text overload of
 * origin_of, so the two must agree on what is refused. url_scheme has a test of its own because it
 * also accepts URLs without a host.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace larkspan {
namespace {

struct UrlCase {
  std::string text;
  std::optional<std::string> origin;  // nothing: not read as a URL with a host
  std::string path;                   // when read
};
void PrintTo(const UrlCase& c, std::ostream* os) {
  // Shortened because one row is longer than kMaxUrlBytes; the NUL in another row is replaced so
  // that it shows in the failure message.
  std::string shown = c.text.substr(0, 80);
  std::ranges::replace(shown, '\0', '?');
  *os << '"' << shown << (c.text.size() > 80 ? "...\"" : "\"");
}

class ParseUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrl, ReadsOriginAndPathOrRefuses) {
  const auto& c = GetParam();
  const auto url = parse_url(c.text);
  // A mismatch ends the test for this row, so the path is compared only when reading was expected.
  ASSERT_EQ(url.has_value(), c.origin.has_value());
  EXPECT_EQ(origin_of(c.text), c.origin);
  if (url) {
    EXPECT_EQ(url->path, c.path);
  }
}

// "/docs/..%2F..%2Fadmin" decodes to "/docs/../../admin" and so resolves to "/admin". An encoded
// slash or "@" in the host survives decoding as a character checked_host refuses. Port 443 stays
// under http, whose default is 80, and port 0 stays under app, which has no default. The row with
// a NUL passes its length, 16 characters plus the NUL, because a plain C string would end before
// it. In the last row the prefix alone pushes the text over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrl,
    ::testing::Values(
        UrlCase{"app://localhost/index.html", "app://localhost", "/index.html"},
        UrlCase{"app://localhost", "app://localhost", "/"}, UrlCase{"app://localhost?x#y", "app://localhost", "/"},
        // letter case
        UrlCase{"APP://LocalHost/Today/", "app://localhost", "/Today/"},
        UrlCase{"HTTPS://API.Example.test/v1", "https://api.example.test", "/v1"},
        // a user part, even empty, is refused wherever it hides
        UrlCase{"app://user@localhost/", std::nullopt, ""}, UrlCase{"app://@localhost/", std::nullopt, ""},
        UrlCase{"https://localhost:pw@evil.test/", std::nullopt, ""},
        UrlCase{"https://api.example.test\\@evil.test/", std::nullopt, ""},
        UrlCase{"https://api.example.test%40evil.test/", std::nullopt, ""},
        // ports: the default drops out of the origin, leading zeros do not make another port
        UrlCase{"http://127.0.0.1:5066/x", "http://127.0.0.1:5066", "/x"},
        UrlCase{"http://127.0.0.1:05066/x", "http://127.0.0.1:5066", "/x"},
        UrlCase{"https://example.test:443/", "https://example.test", "/"},
        UrlCase{"http://example.test:/", "http://example.test", "/"},
        UrlCase{"http://example.test:443/", "http://example.test:443", "/"},
        UrlCase{"app://localhost:0/", "app://localhost:0", "/"},
        UrlCase{"http://example.test:65536/", std::nullopt, ""}, UrlCase{"http://example.test:-1/", std::nullopt, ""},
        UrlCase{"http://example.test:80a/", std::nullopt, ""},
        // percent-encoding: decoded in host and path, dot segments resolved after decoding
        UrlCase{"app://local%68ost/a%20b", "app://localhost", "/a b"},
        UrlCase{"https://example.test/docs/%2e%2e/admin", "https://example.test", "/admin"},
        UrlCase{"https://example.test/docs/..%2F..%2Fadmin", "https://example.test", "/admin"},
        UrlCase{"https://evil.test%2Fapi.example.test/", std::nullopt, ""},
        UrlCase{"https://example.test/%zz", std::nullopt, ""}, UrlCase{"https://example.test/%ff", std::nullopt, ""},
        UrlCase{"https://example.test/a%00b", std::nullopt, ""},
        // IPv6
        UrlCase{"http://[::1]:5065/x", "http://[::1]:5065", "/x"}, UrlCase{"http://[::1%25lo]/", std::nullopt, ""},
        UrlCase{"http://[::1/", std::nullopt, ""}, UrlCase{"http://[not-an-address]/", std::nullopt, ""},
        // no host
        UrlCase{"http:///path", std::nullopt, ""}, UrlCase{"app:/index.html", std::nullopt, ""},
        UrlCase{"about:blank", std::nullopt, ""}, UrlCase{"data:text/html,hi", std::nullopt, ""},
        UrlCase{"mailto:help@example.test", std::nullopt, ""}, UrlCase{"/relative/path", std::nullopt, ""},
        UrlCase{"", std::nullopt, ""}, UrlCase{std::string("app://localhost/\0", 17), std::nullopt, ""},
        UrlCase{"https://example.test/" + std::string(kMaxUrlBytes, 'a'), std::nullopt, ""}));

// "about:blank" has a scheme although parse_url refuses it for lack of a host. "index.html" has no
// colon to end a scheme, and "1http" fails because a scheme must begin with a letter.
TEST(UrlScheme, AnyAbsoluteUrlInLowerCase) {
  EXPECT_EQ(url_scheme("MAILTO:help@example.test"), "mailto");
  EXPECT_EQ(url_scheme("about:blank"), "about");
  EXPECT_EQ(url_scheme("LarkSpan://task/1"), "larkspan");
  EXPECT_EQ(url_scheme("index.html"), std::nullopt);
  EXPECT_EQ(url_scheme("1http://x"), std::nullopt);
  EXPECT_EQ(url_scheme(""), std::nullopt);
}

}  // namespace
}  // namespace larkspan
