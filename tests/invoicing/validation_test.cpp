/*
 * Checks how text fields become decimals and in which order an invoice is refused. Table rows feed
 * parse_decimal_field, parse_discount_pct and validate_invoice, and failures are compared by error
 * key. The two parsers are tested alone first; the fixture then starts from a valid invoice, lets
 * a row alter it, and reduces the outcome to "ok" or a key. Validation reports one failure at a
 * time, so rows with two faults pin which check runs first.
 */
#include "invoicing/validation.hpp"

#include <gtest/gtest.h>

#include "invoicing/decimal_input.hpp"

namespace brevano::invoicing {
namespace {

using core::Decimal;
using core::DomainError;

TEST(ParseDecimalField, ReadsPlainAndScientificText) {
  struct Case {
    std::string_view input;
    std::string_view text;  // exact text form, scale included
  };
  const Case cases[] = {
      {"2", "2"},
      {"2.5", "2.5"},
      {"-1", "-1"},
      {"+3", "3"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1_000", "1000"},
      {"1e2", "100"},
      {"2.50", "2.50"},
      {" 7 ", "7"},
      {"\t\u00a03.25\n", "3.25"},
      {"1.5e3", "1500"},
      {"25E-2", "0.25"},
      {"1e-28", "0.0000000000000000000000000001"},
      {"0.00", "0.00"},
  };
  for (const Case& c : cases) {
    auto value = parse_decimal_field(c.input, "error.invoice.invalid_quantity");
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(value->to_string(), c.text) << c.input;
  }
}

TEST(ParseDecimalField, RefusesEverythingElseWithTheCallersKey) {
  // "1e-29" needs 29 decimal places, one more than the "1e-28" accepted above. "1 000" fails
  // because inner spaces are not dropped, although "1_000" reads as 1000.
  for (std::string_view input : {"", "   ", "1,5", "1.2.3", "2 x", "e5", "-", "+", "1.000,50",
                                 "\u20ac5", "1 000", "abc", "1e-29", "1e", "1e+"}) {
    auto value = parse_decimal_field(input, "error.some.key");
    ASSERT_FALSE(value) << input;
    EXPECT_EQ(value.error(), DomainError::validation("error.some.key")) << input;
  }
}

TEST(ParseDiscountPct, AbsentBlankAndBounds) {
  struct Case {
    // Absent and blank are separate inputs with the same outcome: success holding no value.
    std::optional<std::string_view> input;
    bool ok;
    std::optional<std::string_view> value;
  };
  // Both bounds are inclusive: 0 and 100 pass, while 100.001 and -0.01 are refused with the same
  // key as text that is no number.
  const Case cases[] = {
      {std::nullopt, true, std::nullopt},
      {"", true, std::nullopt},
      {" \t", true, std::nullopt},
      {"0", true, "0"},
      {"100", true, "100"},
      {"99.999", true, "99.999"},
      {"100.001", false, {}},
      {"-0.01", false, {}},
      {"abc", false, {}},
  };
  for (const Case& c : cases) {
    auto result = parse_discount_pct(c.input);
    const std::string label(c.input.value_or("<absent>"));
    ASSERT_EQ(result.has_value(), c.ok) << label;
    if (!c.ok) {
      EXPECT_EQ(result.error(), DomainError::validation("error.invoice.invalid_discount"));
      continue;
    }
    // Two layers are checked: the outer result says whether the input was acceptable, the inner
    // optional whether a discount was given. ASSERT guards the double dereference below.
    ASSERT_EQ(result->has_value(), c.value.has_value()) << label;
    if (c.value) {
      EXPECT_EQ((*result)->to_string(), *c.value) << label;
    }
  }
}

class ValidateInvoice : public ::testing::Test {
 protected:
  static InvoiceLine line(std::string quantity, std::string price = "10.00") {
    InvoiceLine l;
    l.line_nr = 1;
    l.description = "Work";
    l.quantity = std::move(quantity);
    l.unit_price = std::move(price);
    return l;
  }
  static InvoiceLine text_line() {
    InvoiceLine l;
    l.line_type = LineType::Text;
    l.description = "Note";
    // Unparsable on purpose: the "text line only" row expects "ok", which proves that number
    // checks skip text lines.
    l.quantity = "not a number";
    return l;
  }

  Invoice valid() const {
    Invoice invoice;
    invoice.company_id = "default";
    invoice.relation_id = "000001";
    invoice.lines = {line("1")};
    return invoice;
  }

  static std::string key_of(const Invoice& invoice) {
    auto result = validate_invoice(invoice);
    return result ? std::string("ok") : result.error().text();
  }
};

TEST_F(ValidateInvoice, ChecksInOrderAndReturnsTheFirstFailure) {
  struct Case {
    const char* name;
    void (*change)(Invoice&);
    std::string key;
  };
  // A blank invoice discount counts as none, yet an empty discount on a line is refused. Rows
  // change as little as possible, so the expected key points at one check.
  const Case cases[] = {
      {"valid", [](Invoice&) {}, "ok"},
      {"blank relation", [](Invoice& i) { i.relation_id = " \t "; }, "error.invoice.no_relation"},
      {"blank relation beats no lines",
       [](Invoice& i) {
         i.relation_id = "   ";
         i.lines.clear();
       },
       "error.invoice.no_relation"},
      {"no lines", [](Invoice& i) { i.lines.clear(); }, "error.invoice.no_lines"},
      {"text line only", [](Invoice& i) { i.lines = {text_line()}; }, "ok"},
      {"discount 0", [](Invoice& i) { i.discount_pct = "0"; }, "ok"},
      {"discount 100", [](Invoice& i) { i.discount_pct = "100"; }, "ok"},
      {"discount 99.999", [](Invoice& i) { i.discount_pct = "99.999"; }, "ok"},
      {"discount blank", [](Invoice& i) { i.discount_pct = " "; }, "ok"},
      {"discount 100.001", [](Invoice& i) { i.discount_pct = "100.001"; },
       "error.invoice.invalid_discount"},
      {"discount -0.01", [](Invoice& i) { i.discount_pct = "-0.01"; },
       "error.invoice.invalid_discount"},
      {"bad discount, no lines",
       [](Invoice& i) {
         i.discount_pct = "abc";
         i.lines.clear();
       },
       "error.invoice.no_lines"},
      {"bad discount, good line", [](Invoice& i) { i.discount_pct = "abc"; },
       "error.invoice.invalid_discount"},
      {"bad quantity", [](Invoice& i) { i.lines = {line("2 x")}; },
       "error.invoice.invalid_quantity"},
      {"bad price", [](Invoice& i) { i.lines = {line("1", "")}; }, "error.invoice.invalid_price"},
      {"empty line discount", [](Invoice& i) { i.lines[0].discount_pct = ""; },
       "error.invoice.invalid_discount"},
      {"first bad line decides",
       [](Invoice& i) {
         // The first line has a bad price and the second a bad quantity. Getting the price key
         // shows that lines are checked one after another, not all quantities before all prices.
         i.lines = {line("1", "x"), line("x")};
       },
       "error.invoice.invalid_price"},
      {"dates, currency and descriptions are not checked",
       [](Invoice& i) {
         i.currency = "";
         i.lines[0].description = "";
         i.due_date = core::Date();
       },
       "ok"},
  };
  for (const Case& c : cases) {
    // A fresh invoice for each row keeps one row's changes from leaking into the next.
    Invoice invoice = valid();
    c.change(invoice);
    EXPECT_EQ(key_of(invoice), c.key) << c.name;
  }
}

}  // namespace
}  // namespace brevano::invoicing
