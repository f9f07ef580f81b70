/*
 * Checks the money side of a payment reminder: the statutory collection costs, the interest, their
 * combination per cost mode, and the default levels that supply mode, fixed amount and rate. The
 * tests are tables of decimal literals compared as text, so the number of decimals is checked
 * along with the value. The standalone cost and interest functions return unrounded amounts that
 * the tests round themselves, whereas dunning_costs is expected to deliver amounts that are
 * already rounded.
 */
#include "dunning/dunning_costs.hpp"

#include <gtest/gtest.h>

namespace brevano::dunning {
namespace {

using core::Decimal;

// The parse result is dereferenced directly, so the text must be a valid decimal literal.
Decimal dec(std::string_view text) {
  return *Decimal::parse(text);
}

TEST(StatutoryCollectionCosts, ScaleMinimumAndMaximum) {
  struct Case {
    std::string_view amount;
    std::string_view raw;      // exact text before rounding
    std::string_view rounded;  // after round2
  };
  // The bands add up: 15% of the first 2500, 10% of the next 2500, 5% of the next 5000, 1% up to
  // 200000 and 0.5% above. For 12345.67 that is 375 + 250 + 250 + 23.4567 = 898.4567. The minimum
  // of 40 replaces 15.00 for an amount of 100, but zero and negative amounts cost nothing. At
  // 1000000 the scale itself reaches 6775.000; beyond it the cap appears as plain 6775.
  const Case cases[] = {
      {"100", "40", "40"},
      {"1000", "150.00", "150.00"},
      {"1000.00", "150.0000", "150.00"},
      {"2500", "375.00", "375.00"},
      {"3000", "425.00", "425.00"},
      {"10000", "875.00", "875.00"},
      {"12345.67", "898.4567", "898.46"},
      {"200000", "2775.00", "2775.00"},
      {"1000000", "6775.000", "6775.00"},
      {"2000000", "6775", "6775"},
      {"266.67", "40.0005", "40.00"},
      {"0", "0", "0"},
      {"-5", "0", "0"},
      {"79228162514264337593543950335", "6775", "6775"},
  };
  for (const Case& c : cases) {
    const Decimal costs = statutory_collection_costs(dec(c.amount));
    EXPECT_EQ(costs.to_string(), c.raw) << c.amount;
    // round2 cuts surplus decimals but does not pad: 150.0000 becomes 150.00, while 40 stays 40.
    EXPECT_EQ(costs.round2().to_string(), c.rounded) << c.amount;
  }
}

TEST(DunningInterest, SimpleInterestOnA365DayYear) {
  struct Case {
    std::string_view amount;
    std::string_view rate;
    std::int64_t days;
    std::string_view rounded;
  };
  // The rate is a yearly percentage: 1000 x 8 / 100 x 30 / 365 = 6.575..., rounded to 6.58. An
  // amount, rate or number of days at or below zero gives a plain 0, not an error and not negative
  // interest.
  const Case cases[] = {
      {"1000", "8", 30, "6.58"}, {"1000", "8", 40, "8.77"}, {"1000", "8", 365, "80.00"},
      {"1000", "8", 0, "0"},     {"1000", "-8", 30, "0"},   {"0", "8", 30, "0"},
      {"-10", "8", 30, "0"},     {"1000", "0", 30, "0"},    {"1000", "8", -3, "0"},
  };
  for (const Case& c : cases) {
    auto interest = dunning_interest(dec(c.amount), dec(c.rate), c.days);
    ASSERT_TRUE(interest) << c.amount;
    EXPECT_EQ(interest->round2().to_string(), c.rounded) << c.amount << " " << c.days;
  }
  // The amount is the largest a 96-bit decimal can hold, so multiplying it overflows; that must
  // come back as a validation error.
  auto huge = dunning_interest(dec("79228162514264337593543950335"), dec("1000"), 36500);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), core::DomainError::validation("error.dunning.amount_out_of_range"));
}

TEST(DunningCosts, ByCostModeWithInterest) {
  // The cases index this list by position: 0 charges nothing, 1 a fixed amount, 2 the statutory
  // costs plus interest. The variants below are copies with one field changed.
  const auto levels = default_dunning_levels("default");
  DunningLevel fixed_negative = levels[1];
  fixed_negative.fixed_amount = dec("-5");
  DunningLevel fixed_precise = levels[1];
  fixed_precise.fixed_amount = dec("12.355");
  DunningLevel no_interest = levels[2];
  no_interest.include_interest = false;

  struct Case {
    const char* name;
    DunningLevel level;
    std::string_view open;
    std::int64_t days;
    std::string_view costs;
    std::string_view interest;
  };
  // 12.355 lies exactly between 12.35 and 12.36, and half even picks the even last digit. A
  // negative fixed amount is raised to 0.
  const Case cases[] = {
      {"none", levels[0], "1000", 10, "0", "0"},
      {"fixed 15 on 0", levels[1], "0", 25, "15", "0"},
      {"fixed below zero", fixed_negative, "100", 25, "0", "0"},
      {"fixed rounded half even", fixed_precise, "100", 25, "12.36", "0"},
      {"level 3, 40 days", levels[2], "1000", 40, "150.00", "8.77"},
      {"level 3, 0 days", levels[2], "1000", 0, "150.00", "0"},
      {"interest switched off", no_interest, "1000", 40, "150.00", "0"},
      {"statutory minimum", levels[2], "100", 30, "40", "0.66"},
  };
  for (const Case& c : cases) {
    auto costs = dunning_costs(c.level, dec(c.open), c.days);
    ASSERT_TRUE(costs) << c.name;
    EXPECT_EQ(costs->costs.to_string(), c.costs) << c.name;
    EXPECT_EQ(costs->interest.to_string(), c.interest) << c.name;
  }
}

TEST(DunningCostsTotal, AddsWithoutRounding) {
  auto total = dunning_costs_total({dec("40"), dec("6.58")});
  ASSERT_TRUE(total);
  EXPECT_EQ(total->to_string(), "46.58");
  total = dunning_costs_total({Decimal(), Decimal()});
  ASSERT_TRUE(total);
  EXPECT_EQ(total->to_string(), "0");
}

TEST(DefaultDunningLevels, ThreeLevelsOfTheCompany) {
  const auto levels = default_dunning_levels("adm-1a2b3c4d");
  ASSERT_EQ(levels.size(), 3u);
  struct Expected {
    std::int64_t ordinal;
    std::string_view name;
    std::int64_t days;
    CostMode mode;
    std::string_view fixed;
    bool interest;
    std::string_view rate;
  };
  const Expected expected[] = {
      {1, "Betalingsherinnering", 7, CostMode::None, "0", false, "0"},
      {2, "Aanmaning", 21, CostMode::Fixed, "15", false, "0"},
      {3, "Laatste sommatie", 35, CostMode::Wik, "0", true, "8"},
  };
  // The size assertion above keeps this index inside expected.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const DunningLevel& level = levels[i];
    EXPECT_EQ(level.company_id, "adm-1a2b3c4d");
    EXPECT_EQ(level.id, "");
    EXPECT_TRUE(level.active);
    EXPECT_EQ(level.ordinal, expected[i].ordinal);
    EXPECT_EQ(level.name, expected[i].name);
    EXPECT_EQ(level.days_after_due, expected[i].days);
    EXPECT_EQ(level.cost_mode, expected[i].mode);
    EXPECT_EQ(level.fixed_amount.to_string(), expected[i].fixed);
    EXPECT_EQ(level.include_interest, expected[i].interest);
    EXPECT_EQ(level.interest_rate.to_string(), expected[i].rate);
  }
}

TEST(CostMode, Texts) {
  for (auto [mode, text] : {std::pair{CostMode::None, "none"}, std::pair{CostMode::Fixed, "fixed"},
                            std::pair{CostMode::Wik, "wik"}}) {
    EXPECT_EQ(to_text(mode), text);
    EXPECT_EQ(cost_mode_from_text(text), mode);
  }
  // Matching is case-sensitive.
  EXPECT_FALSE(cost_mode_from_text("WIK"));
}

}  // namespace
}  // namespace brevano::dunning
