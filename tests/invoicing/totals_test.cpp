/*
 * Tests how line amounts, discounts and VAT add up to the totals of a document. Lines carry
 * quantity, price and discount as text, and the functions under test parse, multiply, discount and
 * round them before grouping by VAT treatment. The tests move from worked documents to single
 * lines, then to the order in which errors are reported, and on to the bounded variant with its
 * limit of 10^15. Lookups of VAT rates by treatment and country come near the end. Some
 * comparisons are on text, where the number of decimals counts, and others on value.
 */
#include "invoicing/totals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevano::invoicing {
namespace {

using core::Decimal;

// Takes the amounts as raw text, so the same helper also builds lines with malformed numbers. No
// discount is different from an empty one, which is an error on a line.
InvoiceLine item(std::string quantity, std::string price, VatTreatment vat,
                 std::optional<std::string> discount = std::nullopt) {
  InvoiceLine line;
  line.description = "item";
  line.quantity = std::move(quantity);
  line.unit_price = std::move(price);
  line.vat = vat;
  line.discount_pct = std::move(discount);
  return line;
}

// A heading has a VAT treatment but no amounts; the quantity can be set to nonsense to show that
// it is not read.
InvoiceLine text_line(VatTreatment vat, std::string quantity = "") {
  InvoiceLine line;
  line.line_type = LineType::Text;
  line.description = "Heading";
  line.quantity = std::move(quantity);
  line.vat = vat;
  return line;
}

std::string text(const Decimal& value) {
  return value.to_string();
}

// The worked example: a heading, 3 x 19.99 standard, 2 x 12.50 reduced at 10 % off.
std::vector<InvoiceLine> worked_example() {
  // By hand: 3 x 19.99 is 59.97, and 2 x 12.50 is 25.00, which 10 % off brings to 22.50. The
  // heading shares the Standard group and adds nothing to it.
  return {text_line(VatTreatment::Standard), item("3", "19.99", VatTreatment::Standard),
          item("2", "12.50", VatTreatment::Reduced, "10")};
}

// Expected amounts of one treatment, kept as text so that a mismatch in scale shows.
struct GroupText {
  VatTreatment treatment;
  std::string net;
  std::string vat;
};

// Compares exact text, so "0" and "0.00" count as different here. The groups are compared by
// position, which makes their order part of the expectation.
void expect_totals(const Totals& totals, std::string net, std::string vat, std::string gross,
                   std::vector<GroupText> groups) {
  EXPECT_EQ(text(totals.net), net);
  EXPECT_EQ(text(totals.vat), vat);
  EXPECT_EQ(text(totals.gross), gross);
  // Stops the helper before the loop would index past the shorter list. A fatal failure here
  // leaves the helper but not the calling test.
  ASSERT_EQ(totals.by_treatment.size(), groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(totals.by_treatment[i].treatment, groups[i].treatment) << i;
    EXPECT_EQ(text(totals.by_treatment[i].net), groups[i].net) << i;
    EXPECT_EQ(text(totals.by_treatment[i].vat), groups[i].vat) << i;
  }
}

TEST(DocumentTotals, WorkedExampleWithoutDiscount) {
  // VAT is 21 % of 59.97, or 12.5937, giving 12.59, and 9 % of 22.50, or 2.025, giving 2.02
  // because halves go to the even cent. Rounding halves up would give 2.03 and a gross one cent
  // higher.
  auto totals = document_totals(worked_example(), false, std::nullopt, std::nullopt);
  ASSERT_TRUE(totals) << totals.error().display();
  expect_totals(
      *totals, "82.47", "14.61", "97.08",
      {{VatTreatment::Standard, "59.97", "12.59"}, {VatTreatment::Reduced, "22.50", "2.02"}});
}

TEST(DocumentTotals, WorkedExampleWithDiscountFive) {
  // The discount works per treatment: 95 % of 59.97 is 56.9715, so 56.97, and 95 % of 22.50 is
  // 21.375, so 21.38 as 8 is the even digit. The nets add up to 78.35 and the VAT amounts 11.96
  // and 1.92 to 13.88.
  auto totals = document_totals(worked_example(), false, "5", std::nullopt);
  ASSERT_TRUE(totals) << totals.error().display();
  expect_totals(
      *totals, "78.35", "13.88", "92.23",
      {{VatTreatment::Standard, "56.97", "11.96"}, {VatTreatment::Reduced, "21.38", "1.92"}});

  Invoice invoice;
  invoice.lines = worked_example();
  invoice.discount_pct = "5";
  // 5 % of 82.47 is 4.1235, rounded to 4.12, which is also the difference between the nets 82.47
  // and 78.35 of the two worked examples.
  auto discount = discount_amount(invoice);
  ASSERT_TRUE(discount);
  EXPECT_EQ(text(*discount), "4.12");
  // Without a discount the amount is zero, not an error.
  invoice.discount_pct.reset();
  discount = discount_amount(invoice);
  ASSERT_TRUE(discount);
  EXPECT_TRUE(discount->is_zero());
}

TEST(DocumentTotals, PricesIncludingVatAndOss) {
  // With VAT included the price is split: 121.00 divided by 1.21 is a net of 100.00.
  auto incl = document_totals(std::vector{item("1", "121.00", VatTreatment::Standard)}, true,
                              std::nullopt, std::nullopt);
  ASSERT_TRUE(incl);
  expect_totals(*incl, "100.00", "21.00", "121.00", {{VatTreatment::Standard, "100.00", "21.00"}});

  Invoice oss;
  oss.prices_include_vat = true;
  // A country replaces the 21 % by its own standard rate, 19 % for DE. So 10 divided by 1.19 is
  // 8.4034, net 8.40, and the remaining 1.60 is VAT.
  oss.oss_country = "DE";
  oss.lines = {item("1", "10", VatTreatment::Standard)};
  auto totals = invoice_totals(oss);
  ASSERT_TRUE(totals);
  EXPECT_EQ(text(totals->net), "8.40");
  EXPECT_EQ(text(totals->vat), "1.60");
  EXPECT_EQ(text(totals->gross), "10.00");
}

TEST(DocumentTotals, EmptyAndTextOnlyDocuments) {
  // A discount on a document without lines has nothing to work on and must not cause an error.
  for (auto discount : {std::optional<std::string_view>{}, std::optional<std::string_view>{"5"}}) {
    auto empty = document_totals({}, false, discount, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->net.is_zero());
    EXPECT_TRUE(empty->vat.is_zero());
    EXPECT_TRUE(empty->gross.is_zero());
    EXPECT_TRUE(empty->by_treatment.empty());
  }
  // Text lines are never read, so a nonsense quantity does not matter.
  std::vector lines{text_line(VatTreatment::Reduced, "abc"), text_line(VatTreatment::Exempt),
                    text_line(VatTreatment::Reduced)};
  // Text lines still open a group for their treatment, with zero amounts, and the two Reduced
  // lines share one. A document without lines, as above, has no groups.
  auto totals = sum_lines(lines, false);
  ASSERT_TRUE(totals);
  expect_totals(*totals, "0", "0", "0",
                {{VatTreatment::Reduced, "0", "0"}, {VatTreatment::Exempt, "0", "0"}});
}

TEST(DocumentTotals, DocumentDiscountBounds) {
  const std::vector lines{item("1", "10.00", VatTreatment::Standard)};
  struct Case {
    std::optional<std::string_view> discount;
    std::optional<std::string> net;  // none: invalid_discount
  };
  // Blank text counts as no discount here, unlike on a line. The range is 0 to 100 with both ends
  // allowed, and a decimal comma is not accepted as a number.
  const Case cases[] = {
      {std::nullopt, "10.00"},  {"", "10.00"},        {"  ", "10.00"},
      {"0", "10.00"},           {"100", "0.00"},      {"50", "5.00"},
      {"100.01", std::nullopt}, {"-1", std::nullopt}, {"abc", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const Case& c : cases) {
    auto totals = document_totals(lines, false, c.discount, std::nullopt);
    if (!c.net) {
      // Dereferencing is fine because the cases that expect an error carry a discount text.
      ASSERT_FALSE(totals) << *c.discount;
      EXPECT_EQ(totals.error(), core::DomainError::validation("error.invoice.invalid_discount"));
    } else {
      ASSERT_TRUE(totals) << c.discount.value_or("<none>");
      // Compares values, so the number of decimals in the table does not matter.
      EXPECT_EQ(totals->net, *Decimal::parse(*c.net)) << c.discount.value_or("<none>");
    }
  }
  auto all_off = document_totals(lines, false, "100", std::nullopt);
  ASSERT_TRUE(all_off);
  // A full discount must end in a plain zero: the value is zero and the sign is not negative.
  EXPECT_TRUE(all_off->gross.is_zero());
  EXPECT_FALSE(all_off->gross.is_negative());
}

TEST(LineTotals, AmountsPerTreatmentAndDiscount) {
  struct Case {
    const char* name;
    InvoiceLine line;
    bool incl;
    std::optional<std::string_view> country;
    std::string net;
    std::string vat;
  };
  // Halves go to the even cent: 0.125 becomes 0.12 and 0.135 becomes 0.14. A line discount has no
  // range: 150 % of 10 leaves -5, and -10 % works as a surcharge to 11. The country matters just
  // for the Standard treatment, regardless of capitals, and an unknown or blank one falls back to
  // 21 %. Exempt and Reverse amounts are net as given, even when prices include VAT.
  const Case cases[] = {
      {"exempt has no VAT", item("2", "5.005", VatTreatment::Exempt), false, {}, "10.01", "0"},
      {"reverse has no VAT", item("1", "100", VatTreatment::Reverse), true, {}, "100", "0"},
      {"zero incl VAT", item("1", "12.345", VatTreatment::Zero), true, {}, "12.34", "0"},
      {"half even down", item("1", "0.125", VatTreatment::Zero), false, {}, "0.12", "0"},
      {"half even up", item("1", "0.135", VatTreatment::Zero), false, {}, "0.14", "0"},
      {"discount 100", item("3", "7", VatTreatment::Standard, "100"), false, {}, "0", "0"},
      {"discount 150", item("1", "10", VatTreatment::Standard, "150"), false, {}, "-5", "-1.05"},
      {"negative discount",
       item("1", "10", VatTreatment::Standard, "-10"),
       false,
       {},
       "11.0",
       "2.31"},
      {"credit note", item("-2", "10.00", VatTreatment::Standard), false, {}, "-20.00", "-4.20"},
      {"reduced ignores OSS", item("1", "100", VatTreatment::Reduced), false, "HU", "100", "9"},
      {"OSS be", item("1", "100", VatTreatment::Standard), false, "be", "100", "21"},
      {"OSS hu", item("1", "100", VatTreatment::Standard), false, "hu", "100", "27"},
      {"OSS unknown", item("1", "100", VatTreatment::Standard), false, "xx", "100", "21"},
      {"OSS blank", item("1", "100", VatTreatment::Standard), false, "  ", "100", "21"},
      {"spaces around", item(" 2 ", "\t1.50 ", VatTreatment::Standard), false, {}, "3.00", "0.63"},
  };
  for (const Case& c : cases) {
    auto totals = line_totals_for_country(c.line, c.incl, c.country);
    ASSERT_TRUE(totals) << c.name << ": " << totals.error().display();
    // Numeric comparison: the zero amounts' scale is not part of the rule.
    EXPECT_EQ(totals->net, *Decimal::parse(c.net)) << c.name << " net " << text(totals->net);
    EXPECT_EQ(totals->vat, *Decimal::parse(c.vat)) << c.name << " vat " << text(totals->vat);
  }
}

TEST(LineTotals, InclusiveNetPlusVatIsTheRoundedAmount) {
  // Net and VAT must add up to the rounded amount. For 3 x 33.333 that is 100.00; at 21 % the net
  // is 82.64, and rounding 21 % of it separately gives 17.35, a cent short. The VAT therefore has
  // to be 17.36, the remainder.
  for (const char* price : {"0.01", "1.00", "9.99", "33.333", "1234.56"}) {
    for (auto vat : {VatTreatment::Standard, VatTreatment::Reduced}) {
      InvoiceLine line = item("3", price, vat);
      auto totals = line_totals(line, true);
      ASSERT_TRUE(totals);
      // The expected amount is rounded once, after the multiplication and not before it.
      auto amount = Decimal::parse("3")->checked_mul(*Decimal::parse(price))->round2();
      EXPECT_EQ(*totals->net.checked_add(totals->vat), amount) << price;
    }
  }
}

TEST(LineTotals, ErrorsNameTheFieldAndTheFirstBadLineDecides) {
  // Shortens the table: the errors expected here are validation errors that differ in their key.
  const auto bad = [](const char* key) { return core::DomainError::validation(key); };
  struct Case {
    const char* name;
    std::vector<InvoiceLine> lines;
    std::optional<std::string_view> discount;
    core::DomainError error;
  };
  // Within a line the order is quantity, price, discount, and an earlier line decides before a
  // later one or the document discount. Results that do not fit the decimal type are blamed on an
  // input: products and sums on the quantity, discount steps on the discount. A discount with 28
  // decimals fails because 100 minus it would need 30 digits.
  const Case cases[] = {
      {"quantity",
       {item("x", "1", VatTreatment::Standard)},
       {},
       bad("error.invoice.invalid_quantity")},
      {"price",
       {item("1", "1,50", VatTreatment::Standard)},
       {},
       bad("error.invoice.invalid_price")},
      {"quantity before price",
       {item("", "", VatTreatment::Standard)},
       {},
       bad("error.invoice.invalid_quantity")},
      {"blank line discount",
       {item("1", "1", VatTreatment::Standard, "")},
       {},
       bad("error.invoice.invalid_discount")},
      {"list order",
       {item("1", "bad", VatTreatment::Standard), item("bad", "1", VatTreatment::Standard)},
       {},
       bad("error.invoice.invalid_price")},
      {"line before document discount",
       {item("1", "bad", VatTreatment::Standard)},
       "abc",
       bad("error.invoice.invalid_price")},
      {"product overflows",
       {item("79228162514264337593543950335", "10", VatTreatment::Standard)},
       {},
       bad("error.invoice.invalid_quantity")},
      // Exactly 0.005 and a little: a product rounded to 28 decimals first
      // would make it a net of 0.00 where 0.01 is right.
      {"product needs more than 28 decimals",
       {item("0.5", "0.0100000000000000000000000001", VatTreatment::Standard)},
       {},
       bad("error.invoice.invalid_quantity")},
      {"line discount leaves the range",
       {item("3", "0.0000000000000000000000000001", VatTreatment::Standard, "0.5")},
       {},
       bad("error.invoice.invalid_discount")},
      {"discount with more decimals than 100 minus it can hold",
       {item("1", "10", VatTreatment::Standard, "0.0000000000000000000000000001")},
       {},
       bad("error.invoice.invalid_discount")},
      {"document discount leaves the range",
       {item("1", "0.01", VatTreatment::Standard)},
       "99.99999999999999999999999999",
       bad("error.invoice.invalid_discount")},
      {"sum overflows",
       {item("79228162514264337593543950335", "1", VatTreatment::Exempt),
        item("79228162514264337593543950335", "1", VatTreatment::Exempt)},
       {},
       bad("error.invoice.invalid_quantity")},
  };
  for (const Case& c : cases) {
    // Runs through the whole document, so the errors of single lines are seen to pass through
    // unchanged.
    auto totals = document_totals(c.lines, false, c.discount, std::nullopt);
    ASSERT_FALSE(totals) << c.name;
    EXPECT_EQ(totals.error(), c.error) << c.name << ": " << totals.error().display();
  }
}

// Documents being made or changed keep every single amount under 10^15,
// with the key the same amount gets when the decimal type cannot hold it;
// stored documents still compute as they are.
TEST(BoundedTotals, EveryAmountKeepsToTheMoneyBound) {
  const auto bad = [](const char* key) { return core::DomainError::validation(key); };
  const auto standard = VatTreatment::Standard;
  const auto exempt = VatTreatment::Exempt;
  struct Case {
    const char* name;
    std::vector<InvoiceLine> lines;
    bool prices_include_vat;
    core::DomainError error;
  };
  // The bound applies to intermediate amounts too, in both signs: 4 x 250000000000000 is refused
  // even where half of it is then discounted. A discount of -100 % doubles 600000000000000 past
  // the bound, and 999999999999999.995 reaches it by rounding. In the case with four lines the
  // Standard net is 1.2 x 10^15 and is refused, although the gross comes to zero: 1452000000000000
  // with VAT, against the same amount negative.
  const Case cases[] = {
      {"unit price",
       {item("0.5", "1000000000000000", standard)},
       true,
       bad("error.invoice.invalid_price")},
      {"negative unit price",
       {item("1", "-1000000000000000", exempt)},
       false,
       bad("error.invoice.invalid_price")},
      {"quantity x price",
       {item("4", "250000000000000", exempt)},
       false,
       bad("error.invoice.invalid_quantity")},
      {"quantity x price before a discount that brings it back",
       {item("4", "250000000000000", exempt, "50")},
       false,
       bad("error.invoice.invalid_quantity")},
      {"amount after a line discount",
       {item("1", "600000000000000", exempt, "-100")},
       false,
       bad("error.invoice.invalid_discount")},
      {"rounded to cents onto the bound",
       {item("1", "999999999999999.995", exempt)},
       false,
       bad("error.invoice.invalid_quantity")},
      {"net of the lines",
       {item("1", "600000000000000", exempt), item("1", "400000000000000", exempt)},
       false,
       bad("error.invoice.invalid_quantity")},
      {"one treatment's net, the document's net zero",
       {item("1", "600000000000000", standard), item("1", "600000000000000", standard),
        item("1", "-726000000000000", exempt), item("1", "-726000000000000", exempt)},
       false,
       bad("error.invoice.invalid_quantity")},
      {"gross with the VAT added",
       {item("1", "900000000000000", standard)},
       false,
       bad("error.invoice.invalid_quantity")},
      {"a credit note's gross",
       {item("-1", "900000000000000", standard)},
       false,
       bad("error.invoice.invalid_quantity")},
      {"the first bad line decides",
       {item("1", "1000000000000000", standard), item("4", "250000000000000", standard)},
       false,
       bad("error.invoice.invalid_price")},
  };
  for (const Case& c : cases) {
    // First shows that the unbounded function accepts the same lines, so the refusal below comes
    // from the bound and not from the decimal type.
    EXPECT_TRUE(document_totals(c.lines, c.prices_include_vat, std::nullopt, std::nullopt))
        << c.name;
    auto bounded =
        bounded_document_totals(c.lines, c.prices_include_vat, std::nullopt, std::nullopt);
    ASSERT_FALSE(bounded) << c.name;
    EXPECT_EQ(bounded.error(), c.error) << c.name << ": " << bounded.error().display();
  }

  // Just under it, a line, a sum and a gross with VAT included.
  const std::vector<InvoiceLine> largest = {item("1", "999999999999999.99", standard)};
  auto gross = bounded_document_totals(largest, true, "0", std::nullopt);
  ASSERT_TRUE(gross) << gross.error().display();
  EXPECT_EQ(text(gross->gross), "999999999999999.99");
  // The second line is 499999999999999.99, so the sum before discount also stays a cent under the
  // bound. Ten per cent off leaves 899999999999999.991, which rounds to .99.
  const std::vector<InvoiceLine> two = {item("1", "500000000000000", exempt),
                                        item("2", "249999999999999.995", exempt)};
  auto sum = bounded_document_totals(two, false, "10", std::nullopt);
  ASSERT_TRUE(sum) << sum.error().display();
  EXPECT_EQ(text(sum->gross), "899999999999999.99");
}

TEST(VatRates, TreatmentsAndCountries) {
  // Turns a missing rate into "none", since Exempt and Reverse have no rate at all while Zero has
  // a rate of 0.
  const auto rate = [](VatTreatment t, std::optional<std::string_view> c) {
    auto r = vat_rate(t, c);
    return r ? r->to_string() : std::string("none");
  };
  EXPECT_EQ(rate(VatTreatment::Standard, std::nullopt), "21");
  EXPECT_EQ(rate(VatTreatment::Standard, "DE"), "19");
  // EL is not a known code, so the Dutch 21 % applies; Greece is listed under GR.
  EXPECT_EQ(rate(VatTreatment::Standard, "EL"), "21");
  EXPECT_EQ(rate(VatTreatment::Reduced, "DE"), "9");
  EXPECT_EQ(rate(VatTreatment::Zero, std::nullopt), "0");
  EXPECT_EQ(rate(VatTreatment::Exempt, std::nullopt), "none");
  EXPECT_EQ(rate(VatTreatment::Reverse, "DE"), "none");

  struct Case {
    std::string_view country;
    std::optional<int> rate;
  };
  // Codes are trimmed, no-break space included, and matched without regard to capitals. Unknown,
  // empty, too short and too long codes give no value here; the fallback to 21 % belongs to
  // vat_rate.
  const Case cases[] = {{"de", 19}, {" De ", 19}, {"DE", 19},         {"NL", 21},  {"GR", 24},
                        {"LU", 17}, {"MT", 18},   {"\u00a0hu\t", 27}, {"DEU", {}}, {"EL", {}},
                        {"XX", {}}, {"", {}},     {"D", {}}};
  for (const Case& c : cases) {
    auto found = eu_standard_vat_rate(c.country);
    // Checked before the dereference below, and it covers the cases without a rate.
    ASSERT_EQ(found.has_value(), c.rate.has_value()) << c.country;
    if (c.rate) {
      EXPECT_EQ(*found, Decimal::from_int(*c.rate)) << c.country;
    }
  }
}

TEST(DocumentTotals, InputsAreLeftUnchanged) {
  const std::vector<InvoiceLine> lines = worked_example();
  // A separate copy to compare with, made before a call that applies both a discount and a
  // country.
  const std::vector<InvoiceLine> before = lines;
  ASSERT_TRUE(document_totals(lines, false, "5", "DE"));
  EXPECT_EQ(lines, before);
}

}  // namespace
}  // namespace brevano::invoicing
