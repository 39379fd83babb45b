#include "platform/gateway/http_status_line.h"

#include <gtest/gtest.h>

namespace tarvex::platform {
namespace {

TEST(HttpStatusLineTest, ReasonPhraseOfEachForm) {
  struct Case {
    std::string_view line;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", "Not Found"},
      {"HTTP/2 200\r\n", ""},
      {"HTTP/1.0 500 \r\n", ""},
      {"HTTP/1.1 200 OK with spaces\n", "OK with spaces"},
      {"Content-Type: text/plain\r\n", std::nullopt},
      {"HTTP", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpStatusLine::ReasonPhrase(c.line), c.reason) << c.line;

  const std::string longLine = "HTTP/1.1 200 " + std::string(10000, 'x') + "\r\n";
  EXPECT_EQ(HttpStatusLine::ReasonPhrase(longLine)->size(), HttpStatusLine::kMaxReasonBytes);
  // The cut falls just after a carriage return: the phrase still ends without one.
  const std::string cutAtReturn = "HTTP/1.1 200 " + std::string(255, 'x') + "\rmore\r\n";
  EXPECT_EQ(HttpStatusLine::ReasonPhrase(cutAtReturn), std::string(255, 'x'));
}

}  // namespace
}  // namespace tarvex::platform
