/*
 * Checks a table of enum values and texts in both directions: text_of goes from value to text,
 * value_of from text to value. One constexpr table serves the compile-time check and both tests.
 */
#include "core/enum_texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace brevano::core {
namespace {

// Unlisted has no row in kShadeTexts, so text_of falls back to the first row for it and gives
// "light".
enum class Shade { Light, Dark, Unlisted };

constexpr auto kShadeTexts = std::to_array<EnumText<Shade>>({
    {Shade::Light, "light"},
    {Shade::Dark, "dark"},
});

// This stops the build, not the run, if text_of can no longer be evaluated at compile time.
static_assert(text_of(kShadeTexts, Shade::Dark) == "dark");

struct FromTextCase {
  std::string_view text;
  std::optional<Shade> value;
};

TEST(EnumTextsTest, FromTextAcceptsExactlyTheTableTexts) {
  const std::vector<FromTextCase> cases = {
      {"light", Shade::Light},  {"dark", Shade::Dark},   {"Dark", std::nullopt},
      {" dark", std::nullopt},  {"dark ", std::nullopt}, {"", std::nullopt},
      {"darker", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_of(kShadeTexts, c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(EnumTextsTest, ToTextGivesTheFirstTextForAValueMissingFromTheTable) {
  EXPECT_EQ(text_of(kShadeTexts, Shade::Light), "light");
  EXPECT_EQ(text_of(kShadeTexts, Shade::Unlisted), "light");
}

}  // namespace
}  // namespace brevano::core
