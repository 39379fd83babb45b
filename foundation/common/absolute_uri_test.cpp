/*
 * Checks the URI parser from three sides: the parts it yields, the texts it refuses and the pairs
 * it counts as equal. Each test walks a table and names the failing entry in its message. Refused
 * texts go through both Parse and TryParse, so the throwing and the optional form must agree.
 */
#include "foundation/common/absolute_uri.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex::foundation {
namespace {

TEST(AbsoluteUriTest, SplitsIntoParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"http://Example.COM/a/b?q=1#f", "http", "example.com", 80, "/a/b"},
      {"WSS://host:8443", "wss", "host", 8443, ""},
      {"https://user:pw@[FE80::1%25eth0]:444/x", "https", "[fe80::1%25eth0]", 444, "/x"},
      {"ws://10.0.0.1:", "ws", "10.0.0.1", 80, ""},
      {"mailto:someone@example.com", "mailto", "", -1, "someone@example.com"},
      {"file:///etc/hosts", "file", "", -1, "/etc/hosts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AbsoluteUri uri = AbsoluteUri::Parse(c.text);
    EXPECT_EQ(uri.Scheme(), c.scheme);
    EXPECT_EQ(uri.Host(), c.host);
    EXPECT_EQ(uri.Port(), c.port);
    EXPECT_EQ(uri.Path(), c.path);
  }
  const AbsoluteUri uri = AbsoluteUri::Parse("https://user:pw@[fe80::1]:444/x?y#z");
  EXPECT_EQ(uri.HostName(), "fe80::1");
  EXPECT_EQ(uri.UserInfo(), "user:pw");
  EXPECT_EQ(uri.Query(), "y");
  EXPECT_EQ(uri.Fragment(), "z");
  EXPECT_EQ(uri.ToString(), "https://user:pw@[fe80::1]:444/x?y#z");
}

TEST(AbsoluteUriTest, RefusesWhatIsNotAnAbsoluteUri) {
  // The bad ports fail at different checks: 65536 at the range, "80a" at the non-digit, 123456 at
  // the length.
  for (const char* text :
       {"", "relative/path", "/abs/path", "1http://x", "ht tp://x", "http://x y/", "http://host:65536/",
        "http://host:80a/", "http://host:123456/", "http:///path", "http://[::1/", "http://[]/",
        "http://[::1]x/", "http://a:b:c/", "https://", "http://x/\n"}) {
    EXPECT_THROW(AbsoluteUri::Parse(text), UriFormatError) << text;
    EXPECT_FALSE(AbsoluteUri::TryParse(text).has_value()) << text;
  }
}

TEST(AbsoluteUriTest, SameResourceIgnoresCaseDefaultPortUserAndFragment) {
  // In the second pair, 443 equals the https default and both user and fragment are ignored; paths
  // keep their case, so "/a" and "/A" differ.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"http://Host/", "HTTP://host:80", true},    {"https://host/a#one", "https://u@host:443/a#two", true},
      {"https://host/a", "https://host/A", false}, {"https://host/a?x", "https://host/a?y", false},
      {"http://host/", "https://host/", false},    {"http://host:8080/", "http://host/", false},
  };
  for (const auto& [a, b, same] : cases) {
    EXPECT_EQ(AbsoluteUri::Parse(a).SameResource(AbsoluteUri::Parse(b)), same) << a << " vs " << b;
  }
}

}  // namespace
}  // namespace tarvex::foundation
