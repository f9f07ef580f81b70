/*
 * Tests recurring templates: moving the next run date, validating a template and turning one into
 * a draft invoice. advance_next_run changes the template in place and returns the new date, so
 * repeated calls walk along the schedule. Failures come in two sorts, validation errors with a key
 * for bad template fields and Internal errors for dates that leave the calendar. The calendar used
 * here ends at 9999-12-31.
 */
#include "invoicing/recurring.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace brevano::invoicing {
namespace {

// Dereferences the parse result unchecked, so it is meant for valid literals.
core::Date date(std::string_view text) {
  return *core::Date::parse(text);
}

TEST(AdvanceNextRun, StepsByFrequencyWithMonthClamping) {
  struct Case {
    Frequency frequency;
    std::string_view from;
    // Dates expected from successive calls on one template, each starting from the previous
    // result.
    std::vector<std::string_view> steps;
  };
  // Clamping is lasting: January 31 becomes February 29, and the following step gives March 29,
  // because the original day is not remembered. Quarterly from November 30 lands on February 28
  // and then May 28 in the same way. Weekly adds seven days straight across month and year ends.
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
      const auto returned = advance_next_run(tmpl);
      ASSERT_TRUE(returned) << c.from;
      EXPECT_EQ(returned->to_string(), expected) << c.from;
      // The returned date and the stored one must agree, as the next round of the loop continues
      // from the stored one.
      EXPECT_EQ(tmpl.next_run, *returned);
    }
    EXPECT_EQ(tmpl.start_date, date("2030-01-01"));
    EXPECT_FALSE(tmpl.active);
  }
}

TEST(AdvanceNextRun, AStepPastTheCalendarFailsAndChangesNothing) {
  struct Case {
    Frequency frequency;
    std::string_view from;
    bool moves;
  };
  // Pairs of neighbouring days around the limit. A week after 9999-12-24 is December 31, the last
  // day there is, while a week after the 25th would be in the year 10000. Likewise one month from
  // November 30 still fits and one month from December 1 does not.
  const Case cases[] = {
      {Frequency::Weekly, "9999-12-24", true},    {Frequency::Weekly, "9999-12-25", false},
      {Frequency::Monthly, "9999-11-30", true},   {Frequency::Monthly, "9999-12-01", false},
      {Frequency::Quarterly, "9999-09-30", true}, {Frequency::Quarterly, "9999-10-01", false},
      {Frequency::Yearly, "9998-12-31", true},    {Frequency::Yearly, "9999-01-01", false},
  };
  for (const Case& c : cases) {
    RecurringTemplate tmpl;
    tmpl.frequency = c.frequency;
    tmpl.next_run = date(c.from);
    const auto moved = advance_next_run(tmpl);
    EXPECT_EQ(moved.has_value(), c.moves) << c.from;
    if (!c.moves) {
      EXPECT_EQ(moved.error().kind(), core::DomainError::Kind::Internal);
      // The date must survive a failed step, so the template still holds a valid next run.
      EXPECT_EQ(tmpl.next_run, date(c.from));
    }
  }
}

TEST(CheckTemplate, FirstFailingCheckWins) {
  // Starting point that passes each check. The quantity "x" is no number on purpose: it shows that
  // check_template leaves amounts alone.
  const auto valid = [] {
    RecurringTemplate tmpl;
    tmpl.relation_id = "000001";
    tmpl.title = "Hosting";
    tmpl.start_date = date("2025-03-01");
    InvoiceLine line;
    line.description = "Hosting";
    line.quantity = "x";
    tmpl.lines.push_back(line);
    return tmpl;
  };
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(RecurringTemplate&);
    // The expected error key; none means the template is accepted.
    std::optional<std::string_view> key;
  };
  // Cases with two faults at once fix the order: relation, then title, then lines. Blank includes
  // tabs and Unicode spaces such as the no-break space. An end date equal to the start is allowed,
  // the day before it is not.
  const Case cases[] = {
      {"valid; amounts are not looked at", [](RecurringTemplate&) {}, std::nullopt},
      {"blank relation", [](RecurringTemplate& t) { t.relation_id = " \t"; },
       "error.invoice.no_relation"},
      {"blank relation before blank title",
       [](RecurringTemplate& t) {
         t.relation_id = "";
         t.title = "";
       },
       "error.invoice.no_relation"},
      {"title of no-break spaces", [](RecurringTemplate& t) { t.title = "\u00a0\u2003"; },
       "error.recurring.title_required"},
      {"blank title before no lines",
       [](RecurringTemplate& t) {
         t.title = " ";
         t.lines.clear();
       },
       "error.recurring.title_required"},
      {"no lines", [](RecurringTemplate& t) { t.lines.clear(); }, "error.invoice.no_lines"},
      {"end the day before the start",
       [](RecurringTemplate& t) { t.end_date = date("2025-02-28"); },
       "error.recurring.end_before_start"},
      {"end on the start", [](RecurringTemplate& t) { t.end_date = date("2025-03-01"); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one change cannot leak into the next.
    auto tmpl = valid();
    c.change(tmpl);
    const auto checked = check_template(tmpl);
    if (!c.key) {
      EXPECT_TRUE(checked) << c.name;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), core::DomainError::validation(std::string(*c.key))) << c.name;
    }
  }
}

TEST(DraftFromTemplate, CopiesTheTemplateAndDatesItOnTheDay) {
  RecurringTemplate tmpl;
  tmpl.company_id = "acme";
  tmpl.id = "0007";
  tmpl.relation_id = "000001";
  tmpl.title = "Hosting";
  // The start and next run dates differ from the day passed in below, so a draft dated from either
  // of them would fail the comparison.
  tmpl.start_date = date("2024-01-01");
  tmpl.next_run = date("2025-01-01");
  tmpl.payment_term_days = 14;
  tmpl.currency = "USD";
  tmpl.prices_include_vat = true;
  tmpl.reference = "PO-1";
  tmpl.notes = "Dank";
  InvoiceLine heading;
  // Line numbers 3 and 7 leave gaps, to show that lines are copied as they are and not renumbered.
  heading.line_nr = 3;
  heading.line_type = LineType::Text;
  heading.description = "Kop";
  InvoiceLine item;
  item.line_nr = 7;
  item.description = "Hosting";
  item.quantity = "1.5";
  item.unit = "mnd";
  item.unit_price = "20.00";
  item.vat = VatTreatment::Reduced;
  item.discount_pct = "10";
  item.catalog_item_id = "0004";
  tmpl.lines = {heading, item};
  const auto draft = draft_from_template(tmpl, date("2025-03-20"));
  ASSERT_TRUE(draft);
  // Fields not set here keep their defaults, so the comparison also demands an unnumbered Draft of
  // kind Invoice that does not take over the template's id.
  Invoice expected;
  expected.company_id = "acme";
  expected.relation_id = "000001";
  expected.issue_date = date("2025-03-20");
  // March 20 plus the 14 days of the term: 11 days reach March 31 and the other 3 lead to April 3.
  expected.due_date = date("2025-04-03");
  expected.currency = "USD";
  expected.reference = "PO-1";
  expected.notes = "Dank";
  expected.prices_include_vat = true;
  expected.lines = tmpl.lines;
  EXPECT_EQ(*draft, expected);

  struct Term {
    std::int64_t days;
    std::string_view issue;
    std::optional<std::string_view> due;
  };
  // A term of zero or less makes the invoice due on its issue date, even at the smallest 64-bit
  // value. One day from 9999-12-30 is the last valid date and two days fail. The largest 64-bit
  // term must fail too, rather than overflow into some other date.
  const Term terms[] = {
      {0, "2025-03-20", "2025-03-20"},
      {-5, "2025-03-20", "2025-03-20"},
      {std::numeric_limits<std::int64_t>::min(), "2025-03-20", "2025-03-20"},
      {1, "9999-12-30", "9999-12-31"},
      {2, "9999-12-30", std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), "2025-03-20", std::nullopt},
  };
  for (const Term& t : terms) {
    // The template from above is reused, with just the term replaced.
    tmpl.payment_term_days = t.days;
    const auto made = draft_from_template(tmpl, date(t.issue));
    if (t.due) {
      ASSERT_TRUE(made) << t.days;
      EXPECT_EQ(made->due_date, date(*t.due)) << t.days;
    } else {
      ASSERT_FALSE(made) << t.days;
      EXPECT_EQ(made.error().kind(), core::DomainError::Kind::Internal) << t.days;
    }
  }
}

TEST(AddMonthsClamped, KeepsTheDayUpToTheMonthEnd) {
  struct Case {
    std::string_view from;
    int months;
    std::string_view to;
  };
  // 2100 is no leap year because it divides by 100 but not by 400, whereas 2000 is one. August 31
  // plus three months is cut to November 30, and twelve months carry into the next year with the
  // day unchanged.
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
  // A template that is merely constructed is active and runs monthly, but is not sent
  // automatically.
  EXPECT_EQ(tmpl.frequency, Frequency::Monthly);
  EXPECT_TRUE(tmpl.active);
  EXPECT_FALSE(tmpl.auto_send);
  EXPECT_EQ(tmpl.payment_term_days, 30);
  EXPECT_EQ(tmpl.currency, "EUR");
  EXPECT_FALSE(tmpl.prices_include_vat);
}

}  // namespace
}  // namespace brevano::invoicing
