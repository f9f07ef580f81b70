/*
 * Checks that encode_path_segment percent-encodes each byte that may not stand in a single URL
 * path segment, using upper-case hex. A percent sign is encoded too, so encoding a text twice
 * changes it again.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevano::core {
namespace {

TEST(UrlTest, EncodePathSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"123456789B01", "123456789B01"},
      {"NL", "NL"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"a b", "a%20b"},
      {"-._~!$&'()*+,;=:@", "-._~!$&'()*+,;=:@"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\xC3\x89\x01\x7F", "%C3%89%01%7F"},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

}  // namespace
}  // namespace brevano::core
