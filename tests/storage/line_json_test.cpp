/*
 * Checks the JSON text in which invoice lines are stored. Writing has one exact form, compared
 * character by character and then read back to equal lines. Reading accepts more than is written,
 * such as reordered keys, variants as objects and lines as plain arrays, but refuses wrong types,
 * unknown variants and missing required fields.
 */
#include "storage/line_json.hpp"

#include <gtest/gtest.h>

namespace brevano::storage {
namespace {

using invoicing::InvoiceLine;
using invoicing::LineType;
using invoicing::VatTreatment;

// Leaves line type, VAT, unit, discount and catalog item at their defaults, which the tests expect
// to be written as "item", "standard" and null.
InvoiceLine line(std::int64_t nr) {
  InvoiceLine line;
  line.line_nr = nr;
  line.description = "Work";
  line.quantity = "2";
  line.unit_price = "12.50";
  return line;
}

TEST(LineJsonTest, WritesTheStoredFormExactly) {
  InvoiceLine full = line(1);
  full.line_type = LineType::Text;
  full.description = "a \"quote\" \\ back\nline\ttab é \x01 /";
  // An empty unit is not a missing one: it must be written as "" and not as null.
  full.unit = "";
  full.vat = VatTreatment::Reverse;
  full.discount_pct = "5";
  full.catalog_item_id = "ART-00001";
  struct Case {
    std::vector<InvoiceLine> lines;
    std::string text;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{line(0)},
       R"([{"line_nr":0,"line_type":"item","description":"Work","quantity":"2","unit":null,)"
       R"("unit_price":"12.50","vat":"standard","discount_pct":null,"catalog_item_id":null}])"},
      {{line(-3), full},
       R"([{"line_nr":-3,"line_type":"item","description":"Work","quantity":"2","unit":null,)"
       R"("unit_price":"12.50","vat":"standard","discount_pct":null,"catalog_item_id":null},)"
       R"({"line_nr":1,"line_type":"text","description":"a \"quote\" \\ back\nline\ttab é \u0001 /",)"
       R"("quantity":"2","unit":"","unit_price":"12.50","vat":"reverse","discount_pct":"5",)"
       R"("catalog_item_id":"ART-00001"}])"},
  };
  for (const Case& c : cases) {
    const std::string text = write_lines_json(c.lines);
    EXPECT_EQ(text, c.text);
    auto back = read_lines_json(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, c.lines);
  }
}

TEST(LineJsonTest, ReadsTheAcceptedForms) {
  // Expected for several spellings below, all of which leave out or null the optional fields.
  InvoiceLine minimal = line(7);
  InvoiceLine text_line = line(2);
  text_line.line_type = LineType::Text;
  text_line.vat = VatTreatment::Zero;
  text_line.unit = "h";
  struct Case {
    std::string_view text;
    std::vector<InvoiceLine> lines;
  };
  const Case cases[] = {
      // No line_type: an item line; extra keys are skipped whatever they hold.
      {R"([{"vat":"standard","unit_price":"12.50","extra":{"a":[1,null]},"quantity":"2",)"
       R"("description":"Work","line_nr":7}])",
       {minimal}},
      {R"( [ {"line_nr":7,"description":"Work","quantity":"2","unit_price":"12.50",)"
       R"("vat":"standard","unit":null,"discount_pct":null} ] )"
       "\n\t",
       {minimal}},
      // Variants may be written as an object with the text as its one key.
      {R"([{"line_nr":2,"line_type":{"text":null},"description":"Work","quantity":"2",)"
       R"("unit":"h","unit_price":"12.50","vat":{"zero":null}}])",
       {text_line}},
      // The positional form: seven values at least, nine at most.
      {R"([[7,"item","Work","2",null,"12.50","standard"]])", {minimal}},
      {R"([[2,"text","Work","2","h","12.50","zero",null,null]])", {text_line}},
  };
  // Each form must yield the same lines as the plain object form would.
  for (const Case& c : cases) {
    auto lines = read_lines_json(c.text);
    ASSERT_TRUE(lines) << c.text << ": " << lines.error().display();
    EXPECT_EQ(*lines, c.lines) << c.text;
  }
}

TEST(LineJsonTest, RefusesEverythingElse) {
  // Some cases sit just past a limit: 9223372036854775808 is one more than a 64-bit signed integer
  // holds, and the two array lines have six and ten values where seven to nine are allowed. Others
  // are close to valid: a repeated key, a number where text is required, "Standard" with a
  // capital, or a variant object whose value is not null.
  const std::string_view cases[] = {
      "",
      "{}",
      "null",
      "[] x",
      "[],",
      "[1]",
      R"([{"line_nr":1,"line_type":"item","line_type":"item","description":"d","quantity":"1",)"
      R"("unit_price":"1","vat":"standard"}])",
      R"([{"line_nr":1,"description":"d","quantity":1,"unit_price":"1","vat":"standard"}])",
      R"([{"line_nr":1,"description":null,"quantity":"1","unit_price":"1","vat":"standard"}])",
      R"([{"line_nr":1,"description":"d","quantity":"1","unit_price":"1","vat":"Standard"}])",
      R"([{"line_nr":1,"line_type":"ITEM","description":"d","quantity":"1","unit_price":"1",)"
      R"("vat":"standard"}])",
      R"([{"line_nr":1.5,"description":"d","quantity":"1","unit_price":"1","vat":"standard"}])",
      R"([{"line_nr":9223372036854775808,"description":"d","quantity":"1","unit_price":"1",)"
      R"("vat":"standard"}])",
      R"([{"line_nr":1,"description":"d","quantity":"1","unit_price":"1","unit":5,)"
      R"("vat":"standard"}])",
      R"([{"line_nr":1,"description":"d","quantity":"1","unit_price":"1"}])",
      R"([{"description":"d","quantity":"1","unit_price":"1","vat":"standard"}])",
      R"([{"line_nr":1,"description":"d","quantity":"1","unit_price":"1","vat":{"zero":1}}])",
      R"([[1,"item","d","1",null,"1"]])",
      R"([[1,"item","d","1",null,"1","standard",null,null,null]])",
  };
  for (const std::string_view text : cases) {
    EXPECT_FALSE(read_lines_json(text)) << text;
  }
}

TEST(LineJsonTest, ReportsTheFirstMissingFieldInItsOrder) {
  // Description, quantity and unit_price are all missing. The error names description, the first
  // in field order, although the keys in the text stand in another order.
  auto missing = read_lines_json(R"([{"vat":"zero","line_nr":1}])");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `description`"), std::string::npos)
      << missing.error().display();
}

}  // namespace
}  // namespace brevano::storage
