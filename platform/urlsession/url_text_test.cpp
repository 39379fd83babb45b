/*
 * Pins what UrlText accepts and returns through tables of literal cases, run against the process's
 * libcurl: the parts of well-formed URLs, the texts that Parse must refuse, and query lookups with
 * repeated, valueless and escaped names.
 */
#include "platform/urlsession/url_text.h"

#include <gtest/gtest.h>

#include "platform/urlsession/url_session_error.h"

namespace tarvex::platform {
namespace {

TEST(UrlTextTest, ParsesTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
  } cases[] = {
      {"https://example.org/a/b?x=1&y=2", "https", "example.org", 0, "/a/b", "x=1&y=2"},
      {"HTTPS://Example.org:8443", "https", "Example.org", 8443, "/", ""},
      {"tarvex://start?link=a%20b", "tarvex", "start", 0, "/", "link=a%20b"},
      {"https://[::1]:9/x", "https", "[::1]", 9, "/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = UrlText::Parse(c.text);
    EXPECT_EQ(parts.Scheme, c.scheme);
    EXPECT_EQ(parts.Host, c.host);
    EXPECT_EQ(parts.Port, c.port);
    EXPECT_EQ(parts.Path, c.path);
    EXPECT_EQ(parts.Query, c.query);
  }
  const std::vector<std::string> bad = {"", "no scheme", "https://", "https://a:99999/", std::string("https://a\0b", 11),
                                       std::string(UrlText::kMaxLength + 1, 'a')};
  for (const auto& text : bad) {
    // Cut short because the last text would put 65537 characters into the trace.
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_THROW(UrlText::Parse(text), UrlSessionError);
  }
}

TEST(UrlTextTest, QueryValues) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},
      {"a=x%2By+z", "a", "x+y z"},
      {"a&b=1", "a", ""},
      {"a=", "a", ""},
      {"%61=decoded", "a", "decoded"},
      {"ab=1", "a", std::nullopt},
      {"", "a", std::nullopt},
      {"a=%00z", "a", std::string("\0z", 2)},
      {"a=%zz", "a", "%zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Whole optionals are compared, so an empty value and an absent name stay distinct: "a&b=1"
    // gives an empty text for a, "ab=1" gives none.
    EXPECT_EQ(UrlText::QueryValue(c.query, c.name), c.value);
  }
}

}  // namespace
}  // namespace tarvex::platform
