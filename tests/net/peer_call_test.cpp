#include "net/peer_call.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net/status_text.hpp"

namespace brevano::net {
namespace {

TEST(StatusText, CodeWithItsStandardPhrase) {
  struct Case {
    int status;
    std::string text;
  };
  const Case cases[] = {
      {100, "100 Continue"},
      {302, "302 Found"},
      {401, "401 Unauthorized"},
      {409, "409 Conflict"},
      {422, "422 Unprocessable Entity"},
      {431, "431 Request Header Fields Too Large"},
      {511, "511 Network Authentication Required"},
      // Codes without a registered phrase stand alone.
      {299, "299"},
      {420, "420"},
      {599, "599"},
      {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST(UrlBelow, DropsEveryTrailingSlashOfTheBaseOnly) {
  struct Case {
    std::string base;
    std::string url;
  };
  const Case cases[] = {
      {"http://h:1", "http://h:1/api/v1/health"},
      {"http://h:1/", "http://h:1/api/v1/health"},
      {"http://h:1/k///", "http://h:1/k/api/v1/health"},
      {" http://h:1 /", " http://h:1 /api/v1/health"},
      {"", "/api/v1/health"},
      {"///", "/api/v1/health"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_below(c.base, "/api/v1/health"), c.url) << c.base;
}

}  // namespace
}  // namespace brevano::net
