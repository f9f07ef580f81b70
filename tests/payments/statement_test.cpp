// The synthetic bank reference: SipHash-1-3 under the all-zero key of the
// four texts, each closed by a 0xFF byte.
#include <gtest/gtest.h>

#include <string>

#include "payments/statement.hpp"

namespace brevano::payments {
namespace {

// Pins the complete reference to a fixed value. A change in the hash, the order of the texts or
// the prefix would give entries new references.
TEST(EntryIdTest, MatchesTheKnownReference) {
  EXPECT_EQ(entry_id("", "2024-01-15", "10.00", ""), "syn-e6a6266439ea2e2a");
}

TEST(EntryIdTest, EveryTextAndItsBoundariesCount) {
  // Each variant below differs from this call in one text, or in where the texts are divided.
  const std::string base = entry_id("NL01BANK0123456789", "2024-01-15", "10.00", "Invoice 42");
  const std::string variants[] = {
      entry_id("NL01BANK0123456789", "2024-01-15", "-10.00", "Invoice 42"),
      entry_id("NL01BANK0123456789", "2024-01-15", "10.0", "Invoice 42"),
      entry_id("NL01BANK0123456789", "2024-01-16", "10.00", "Invoice 42"),
      entry_id("", "2024-01-15", "10.00", "Invoice 42"),
      entry_id("NL01BANK0123456789", "2024-01-15", "10.00", "Invoice 43"),
      // The same bytes cut at another place.
      entry_id("NL01BANK0123456789", "2024-01-15", "10.00Invoice 42", ""),
  };
  for (const auto& other : variants) EXPECT_NE(other, base);
  EXPECT_EQ(entry_id("NL01BANK0123456789", "2024-01-15", "10.00", "Invoice 42"), base);
  // Equal amounts written with different scales count as different texts.
  EXPECT_NE(entry_id("", "2024-01-15", "10.5", ""), entry_id("", "2024-01-15", "10.50", ""));
  // Four characters of prefix and sixteen hex digits.
  EXPECT_EQ(base.size(), 20u);
}

TEST(EntryIdTest, SynthesisedFromTheReadValues) {
  // The scale must survive parsing, as the amount enters the hash as -12.50 and not as -12.5.
  const auto amount = *core::Decimal::parse("-12.50");
  const auto date = *core::Date::parse("2024-01-15");
  // An absent IBAN hashes like an empty one.
  EXPECT_EQ(synthetic_reference(std::nullopt, date, amount, "x"),
            entry_id("", "2024-01-15", "-12.50", "x"));
  EXPECT_EQ(synthetic_reference(std::string("NL01"), date, amount, ""),
            entry_id("NL01", "2024-01-15", "-12.50", ""));
}

// SipHash puts the leftover bytes in a last block whose top byte holds the length. Lengths 7 and
// 15 fill that block, 8 and 16 leave no bytes over, and 9 and 17 leave one.
TEST(SipHashTest, KnownValuesAroundTheBlockBoundary) {
  // Lengths around the 8-byte block exercise the last block's padding.
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {1, 0x407448d2b89b1813},  {7, 0x33f3c6d7dbc82c0d},  {8, 0xc501b12e18428c92},
      {9, 0x121a17216b5c59d4},  {15, 0x76d1b50a21e83cd0}, {16, 0x39ab461cd32beb06},
      {17, 0xf8aa007d04465697},
  };
  for (const auto& [length, expected] : cases) {
    EXPECT_EQ(siphash13(std::string(length, 'a'), 0, 0), expected) << length;
    // The same input under another key must differ, which shows that the key takes part.
    EXPECT_NE(siphash13(std::string(length, 'a'), 1, 0), expected) << length;
  }
}

}  // namespace
}  // namespace brevano::payments
