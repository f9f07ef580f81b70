/*
 * Fixes the rules of a calendar that runs from 0001-01-01 to 9999-12-31. Many cases write a date
 * as text, turn it into a Date through the date helper, apply one operation and compare the result
 * as text, so they lean on the strict parser and on to_string. Month steps clamp to the end of a
 * short month, and the checked forms also report a result outside the calendar as empty.
 */
#include "core/date.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brevano::core {
namespace {

// A bad literal fails the test here, yet the run goes on with 1970-01-01 instead of reading an
// empty optional.
Date date(std::string_view text) {
  const auto d = Date::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Date{});
}

TEST(DateTest, ParsesOnlyTheStrictForm) {
  EXPECT_EQ(date("2024-02-29").to_string(), "2024-02-29");
  EXPECT_EQ(date("0001-01-01").to_string(), "0001-01-01");
  EXPECT_EQ(date("9999-12-31").to_string(), "9999-12-31");
  // +024-01-01 has the right length and dashes, so it shows that a sign does not pass for a digit
  // of the year.
  const std::vector<std::string> bad = {
      "2024-02-30",          "2023-02-29", "2024-2-01",  "2024-02-1",  "24-02-01",    "2024/02/01",
      "2024-13-01",          "2024-00-10", "2024-01-00", "0000-01-01", " 2024-01-01", "2024-01-01 ",
      "2024-01-01T00:00:00", "",           "+024-01-01", "2024-0a-01"};
  for (const auto& text : bad) EXPECT_EQ(Date::parse(text), std::nullopt) << text;
}

TEST(DateTest, FromYmdChecksTheCalendar) {
  const auto d = Date::from_ymd(2025, 1, 31);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->year(), 2025);
  EXPECT_EQ(d->month(), 1u);
  EXPECT_EQ(d->day(), 31u);
  EXPECT_EQ(Date::from_ymd(2025, 2, 29), std::nullopt);
  EXPECT_EQ(Date::from_ymd(2025, 0, 1), std::nullopt);
  EXPECT_EQ(Date::from_ymd(0, 1, 1), std::nullopt);
  EXPECT_EQ(Date::from_ymd(10000, 1, 1), std::nullopt);
  EXPECT_EQ(Date{}.to_string(), "1970-01-01");
}

// The clamp applies to the month reached, not to months passed on the way: 2025-01-31 less 13
// months crosses February 2024 and still lands on 31 December 2023.
TEST(DateTest, AddMonthsClampsToTheLastDay) {
  struct Case {
    std::string from;
    int months;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"2024-01-31", 1, "2024-02-29"},   {"2023-01-31", 1, "2023-02-28"},
      {"2024-02-29", 12, "2025-02-28"},  {"2024-03-31", 1, "2024-04-30"},
      {"2024-01-15", 1, "2024-02-15"},   {"2024-11-30", 3, "2025-02-28"},
      {"2024-12-31", 1, "2025-01-31"},   {"2024-03-31", -1, "2024-02-29"},
      {"2025-01-31", -13, "2023-12-31"}, {"2024-05-31", 0, "2024-05-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date(c.from).add_months(c.months).to_string(), c.expected)
        << c.from << " + " << c.months;
  }
}

TEST(DateTest, DaysArithmeticAndOrder) {
  EXPECT_EQ(date("2024-02-28").add_days(1).to_string(), "2024-02-29");
  EXPECT_EQ(date("2024-12-31").add_days(1).to_string(), "2025-01-01");
  EXPECT_EQ(date("2025-03-01").add_days(-1).to_string(), "2025-02-28");
  EXPECT_EQ(date("2025-01-31").days_since(date("2025-01-01")), 30);
  // The result is this date minus the argument, hence the sign; it is 366 because the span covers
  // the leap year 2024.
  EXPECT_EQ(date("2024-01-01").days_since(date("2025-01-01")), -366);
  EXPECT_LT(date("2024-12-31"), date("2025-01-01"));
  EXPECT_EQ(date("2025-01-01"), date("2025-01-01"));
}

// An ISO week belongs to the year that holds its Thursday. 2021-01-03 is a Sunday whose Thursday
// was 2020-12-31, so it still counts in week 53 of 2020.
TEST(DateTest, IsoWeeksAcrossTheTurnOfTheYear) {
  struct Case {
    const char* date;
    int year;
    unsigned week;
  };
  const Case cases[] = {
      {"2024-12-29", 2024, 52},  // Sunday
      {"2024-12-30", 2025, 1},   // Monday of the week that holds 2 January
      {"2025-01-02", 2025, 1},  {"2025-01-05", 2025, 1},
      {"2025-01-06", 2025, 2},  {"2020-12-31", 2020, 53},  // a year of 53 weeks
      {"2021-01-03", 2020, 53}, {"2021-01-04", 2021, 1},
      {"2023-01-01", 2022, 52}, {"2026-06-15", 2026, 25},
  };
  for (const Case& c : cases) {
    const auto week = date(c.date).iso_week();
    EXPECT_EQ(week.year, c.year) << c.date;
    EXPECT_EQ(week.week, c.week) << c.date;
  }
}

TEST(DateTest, CheckedArithmeticStaysInsideTheCalendar) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  struct Case {
    std::string from;
    long long amount;
    std::optional<std::string> days;
    std::optional<std::string> months;
  };
  // Each amount is used once as days and once as months. From 9999-01-31, 11 months reach the last
  // day of the calendar and 12 leave it, while both day counts fit. The two extreme amounts must
  // come back empty and not wrap round to some valid date.
  const std::vector<Case> cases = {
      {"2025-03-20", 14, "2025-04-03", "2026-05-20"},
      {"2024-01-31", 1, "2024-02-01", "2024-02-29"},
      {"9999-12-30", 1, "9999-12-31", std::nullopt},
      {"9999-12-31", 0, "9999-12-31", "9999-12-31"},
      {"9999-12-31", 1, std::nullopt, std::nullopt},
      {"9999-01-31", 11, "9999-02-11", "9999-12-31"},
      {"9999-01-31", 12, "9999-02-12", std::nullopt},
      {"0001-01-01", -1, std::nullopt, std::nullopt},
      {"0001-12-31", -11, "0001-12-20", "0001-01-31"},
      {"2025-01-01", kMax, std::nullopt, std::nullopt},
      {"2025-01-01", kMin, std::nullopt, std::nullopt},
  };
  const auto text = [](std::optional<Date> d) -> std::optional<std::string> {
    if (!d) return std::nullopt;
    return d->to_string();
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(date(c.from).checked_add_days(c.amount)), c.days) << c.from << " " << c.amount;
    EXPECT_EQ(text(date(c.from).checked_add_months(c.amount)), c.months)
        << c.from << " " << c.amount;
  }
  EXPECT_EQ(Date::first().to_string(), "0001-01-01");
  EXPECT_EQ(Date::last().to_string(), "9999-12-31");
}

}  // namespace
}  // namespace brevano::core
