/*
 * Checks random identifiers, random bytes, hex conversion and the SHA-256 helpers. Random output
 * is tested by its shape, size and lack of repeats, while hex and hashes are compared with fixed
 * texts.
 */
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/hash.hpp"

namespace brevano::core {
namespace {

TEST(IdsTest, UuidIsVersion4InLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid_hex();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // Digit 12 holds the UUID version. Digit 16 starts with the variant bits 10, which leaves only
    // 8, 9, a or b.
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 64 entries mean that all 64 ids differ.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(IdsTest, RandomBytesHaveTheAskedSize) {
  EXPECT_TRUE(random_bytes(0).empty());
  EXPECT_EQ(random_bytes(32).size(), 32u);
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

TEST(IdsTest, HexRoundTrip) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00017f80abff");
  // The explicit length makes the view exactly two bytes long.
  EXPECT_EQ(hex_encode(std::string_view("\x01\xfe", 2)), "01fe");
  EXPECT_EQ(hex_decode("00017f80abff"), bytes);
  EXPECT_EQ(hex_decode("00017F80ABFF"), bytes);
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  // Decoding refuses an odd number of digits, a non-hex character, a leading space and a 0x
  // prefix, and gives nullopt with no partial result.
  for (const std::string bad : {"0", "abc", "zz", "0g", " 00", "0x00"}) {
    EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
  }
}

TEST(HashTest, Sha256KnownVectors) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashTest, HmacSha256KnownVectors) {
  // RFC 4231 test cases 2 (short key) and 6 (key longer than a block).
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // SHA-256 works on 64-byte blocks, so HMAC first hashes this 131-byte key down to 32 bytes.
  EXPECT_EQ(hmac_sha256_hex(std::string(131, '\xaa'),
                            "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace
}  // namespace brevano::core
