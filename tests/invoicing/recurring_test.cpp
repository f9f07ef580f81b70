#include "invoicing/recurring.hpp"

#include <gtest/gtest.h>

namespace brevano::invoicing {
namespace {

core::Date date(std::string_view text) {
  return *core::Date::parse(text);
}

TEST(AdvanceNextRun, StepsByFrequencyWithMonthClamping) {
  struct Case {
    Frequency frequency;
    std::string_view from;
    std::vector<std::string_view> steps;
  };
  const Case cases[] = {
      {Frequency::Monthly, "2024-01-31", {"2024-02-29", "2024-03-29", "2024-04-29"}},
      {Frequency::Monthly, "2023-01-31", {"2023-02-28"}},
      {Frequency::Monthly, "2024-04-30", {"2024-05-30"}},
      {Frequency::Monthly, "2024-12-15", {"2025-01-15"}},
      {Frequency::Quarterly, "2024-11-30", {"2025-02-28", "2025-05-28"}},
      {Frequency::Yearly, "2024-02-29", {"2025-02-28"}},
      {Frequency::Weekly, "2024-12-29", {"2025-01-05", "2025-01-12"}},
      {Frequency::Weekly, "2024-02-26", {"2024-03-04"}},
  };
  for (const Case& c : cases) {
    RecurringTemplate tmpl;
    tmpl.frequency = c.frequency;
    tmpl.next_run = date(c.from);
    // Only next_run and frequency are read: a start after, an end before and
    // an inactive flag change nothing.
    tmpl.start_date = date("2030-01-01");
    tmpl.end_date = date("2000-01-01");
    tmpl.active = false;
    for (std::string_view expected : c.steps) {
      const core::Date returned = advance_next_run(tmpl);
      EXPECT_EQ(returned.to_string(), expected) << c.from;
      EXPECT_EQ(tmpl.next_run, returned);
    }
    EXPECT_EQ(tmpl.start_date, date("2030-01-01"));
    EXPECT_FALSE(tmpl.active);
  }
}

TEST(AddMonthsClamped, KeepsTheDayUpToTheMonthEnd) {
  struct Case {
    std::string_view from;
    int months;
    std::string_view to;
  };
  const Case cases[] = {
      {"2024-01-31", 1, "2024-02-29"}, {"2100-01-31", 1, "2100-02-28"},
      {"2000-01-31", 1, "2000-02-29"}, {"2024-12-31", 1, "2025-01-31"},
      {"2024-08-31", 3, "2024-11-30"}, {"2024-01-15", 12, "2025-01-15"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add_months_clamped(date(c.from), c.months).to_string(), c.to) << c.from;
  }
}

TEST(RecurringTemplate, Defaults) {
  RecurringTemplate tmpl;
  EXPECT_EQ(tmpl.frequency, Frequency::Monthly);
  EXPECT_TRUE(tmpl.active);
  EXPECT_FALSE(tmpl.auto_send);
  EXPECT_EQ(tmpl.payment_term_days, 30);
  EXPECT_EQ(tmpl.currency, "EUR");
  EXPECT_FALSE(tmpl.prices_include_vat);
}

}  // namespace
}  // namespace brevano::invoicing
