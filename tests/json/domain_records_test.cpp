// The JSON forms of the domain records: defaults, the array-form lengths,
// the written key orders and a round trip of every record that is read and
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_json.hpp"
#include "dunning/dunning_json.hpp"
#include "invoicing/invoice_json.hpp"
#include "invoicing/recurring_json.hpp"
#include "invoicing/totals_json.hpp"
#include "relations/relation_json.hpp"

namespace brevano::json {
namespace {

using invoicing::Invoice;
using invoicing::InvoiceLine;

// Leaves out line_type, unit, discount_pct and catalog_item_id, so decoding it also exercises the
// defaults of a line.
const char* const kLine =
    R"({"line_nr":1,"description":"Work","quantity":"2.50","unit_price":"10","vat":"standard"})";

// The lines text is pasted in unescaped, so callers can pass faulty JSON values. The fixed prefix
// is 58 characters long, which puts the first character of `lines` at column 59; the columns
// expected in the failure table depend on this, so changing the prefix shifts them.
std::string invoice_body(std::string_view lines) {
  return std::string(R"({"relation_id":"000001","issue_date":"2025-01-31","lines":)") +
         std::string(lines) + "}";
}

TEST(DocumentForm, AMinimalInvoiceTakesItsDefaults) {
  // Only relation_id, issue_date and lines are given; what the assertions below find in the other
  // fields comes from the defaults.
  const auto invoice = decode<Invoice>(invoice_body(std::string("[") + kLine + "]"));
  ASSERT_TRUE(invoice.has_value()) << invoice.error().text();
  EXPECT_EQ(invoice->company_id, "");
  EXPECT_EQ(invoice->kind, invoicing::DocKind::Invoice);
  EXPECT_EQ(invoice->currency, "EUR");
  EXPECT_EQ(invoice->status, invoicing::InvoiceStatus::Draft);
  EXPECT_FALSE(invoice->prices_include_vat);
  EXPECT_FALSE(invoice->due_date.has_value());
  EXPECT_EQ(invoice->issue_date.to_string(), "2025-01-31");
  // ASSERT rather than EXPECT, because the next lines index the first element and would read out
  // of bounds on an empty list.
  ASSERT_EQ(invoice->lines.size(), 1u);
  EXPECT_EQ(invoice->lines[0].line_type, invoicing::LineType::Item);
  EXPECT_EQ(invoice->lines[0].quantity, "2.50");
}

// The class defaults to Data, for well-formed JSON that does not fit the record. Rows that expect
// Syntax must say so.
struct FailureCase {
  std::string body;
  std::string text;
  ErrorClass error_class = ErrorClass::Data;
};

class DocumentFailures : public ::testing::TestWithParam<FailureCase> {};

// text() joins path, message and position, so one string comparison pins all three. The class is
// compared separately because the text does not show it.
TEST_P(DocumentFailures, NameTheFirstFailureAndItsPlace) {
  const auto decoded = decode<Invoice>(GetParam().body);
  ASSERT_FALSE(decoded.has_value()) << GetParam().body;
  EXPECT_EQ(decoded.error().text(), GetParam().text);
  EXPECT_EQ(decoded.error().error_class(), GetParam().error_class);
}

// Columns count from 1 and mark the last character consumed: in {"currency":null} the null ends at
// column 16. Decoding stops at the first fault, so a line lacking its description at column 72
// hides the repeated line_nr in the line after it. A repeated key is refused even if its first
// value was null. Keys match by case, so "Lines" is ignored as unknown and `lines` is reported
// missing. A null for kind is a Syntax error at column 9, where the null starts, unlike the null
// for currency.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentFailures,
    ::testing::Values(
        FailureCase{"", "EOF while parsing a value at line 1 column 0", ErrorClass::Syntax},
        FailureCase{"{}", "missing field `relation_id` at line 1 column 2"},
        FailureCase{R"({"issue_date":"2025-01-01"})",
                    "missing field `relation_id` at line 1 column 27"},
        FailureCase{invoice_body(R"([{"line_nr":1,"description":"d","quantity":2}])"),
                    "lines[0].quantity: invalid type: integer `2`, expected a string at line 1 "
                    "column 102"},
        FailureCase{invoice_body(R"([{"line_nr":1},{"line_nr":2,"line_nr":3}])"),
                    "lines[0]: missing field `description` at line 1 column 72"},
        FailureCase{R"({"number":null,"number":"F1"})",
                    "duplicate field `number` at line 1 column 23"},
        FailureCase{R"({"currency":null})",
                    "currency: invalid type: null, expected a string at line 1 column 16"},
        FailureCase{R"({"kind":null})", "kind: expected value at line 1 column 9",
                    ErrorClass::Syntax},
        FailureCase{R"({"kind":"credit-note"})",
                    "kind: unknown variant `credit-note`, expected one of `invoice`, `quote`, "
                    "`order`, `credit_note` at line 1 column 21"},
        FailureCase{R"({"Lines":[],"relation_id":"r","issue_date":"2024-01-01"})",
                    "missing field `lines` at line 1 column 56"},
        FailureCase{R"({"relation_id":"r","issue_date":"2024-13-01","lines":[]})",
                    "issue_date: input is out of range at line 1 column 44"}));

TEST(ChargeForm, TheIssuesNamedCases) {
  const auto fixed = decode<catalog::Charge>(R"({"kind": "Fixed"})");
  ASSERT_FALSE(fixed.has_value());
  // message_with_position() leaves the path out and path_text() gives it alone; together they
  // carry what text() prints in one string.
  EXPECT_EQ(fixed.error().message_with_position(),
            "unknown variant `Fixed`, expected `fixed` or `percentage` at line 1 column 16");
  EXPECT_EQ(fixed.error().path_text(), "kind");
  EXPECT_TRUE(fixed.error().is_data());

  // The first country is null, yet the key still counts as seen, so the second is a duplicate and
  // not a first real value.
  const auto twice = decode<catalog::Charge>(R"({"country":null,"country":"NL"})");
  EXPECT_EQ(twice.error().message(), "duplicate field `country`");

  const auto amount = decode<catalog::Charge>(R"({"name":"n","amount":12.5,"vat":"zero"})");
  EXPECT_EQ(amount.error().text(),
            "amount: invalid type: floating point `12.5`, expected a string at line 1 column 25");

  // Leaves out company_id, id, kind, country, active and aggregate. The written form shows the
  // defaults filled in: kind becomes "fixed", active true, and an absent country is written as
  // null instead of being dropped.
  const auto minimal = decode<catalog::Charge>(R"({"name":"n","amount":"1","vat":"zero"})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(to_json(*minimal),
            R"({"active":true,"aggregate":false,"amount":"1","company_id":"","country":null,)"
            R"("id":"","kind":"fixed","name":"n","vat":"zero"})");
}

// An array of the first `count` of `elements`, each a valid value.
std::string first_elements(const std::vector<std::string>& elements, std::size_t count) {
  // `count` must not exceed elements.size(), since the elements are read without a bounds check. A
  // count of 0 gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += elements[i];
  }
  return out + "]";
}

template <class T>
std::string length_failure(const std::vector<std::string>& elements, std::size_t count) {
  // Returns message() without path or position, so the expected strings depend on the reported
  // length alone and not on how long the sample elements are.
  const auto decoded = decode<T>(first_elements(elements, count));
  if (decoded.has_value()) return "accepted";
  return decoded.error().message();
}

TEST(ArrayForms, StopAtTheFirstRequiredPosition) {
  // Array elements are matched by position, in an order that differs from the sorted order of
  // written keys: kind is at index 2 and the lines come last.
  const std::vector<std::string> invoice = {
      R"("")",    R"("")", R"("invoice")", "null", "null", R"("r")",     R"("2024-01-01")", "null",
      R"("EUR")", "null",  "null",         "null", "null", R"("draft")", "false",           "[]"};
  const auto invoice_missing = [](int p) {
    return "invalid length " + std::to_string(p) + ", expected struct Invoice with 16 elements";
  };
  // The reported length is the index of the first required element that is missing, not the number
  // of elements sent. Indexes 0 to 4 have defaults, so even an empty array reports 5; with 7
  // elements the next required index is 15.
  for (std::size_t n = 0; n <= 5; ++n)
    EXPECT_EQ(length_failure<Invoice>(invoice, n), invoice_missing(5));
  EXPECT_EQ(length_failure<Invoice>(invoice, 6), invoice_missing(6));
  for (std::size_t n = 7; n <= 15; ++n)
    EXPECT_EQ(length_failure<Invoice>(invoice, n), invoice_missing(15));
  EXPECT_EQ(length_failure<Invoice>(invoice, 16), "accepted");
  // Inserts ",1" before the closing bracket, giving 17 elements. The surplus is reported as
  // trailing characters and not as a wrong length.
  auto longer = first_elements(invoice, 16);
  longer.insert(longer.size() - 1, ",1");
  EXPECT_EQ(decode<Invoice>(longer).error().message(), "trailing characters");

  const std::vector<std::string> line = {"1",      R"("item")", R"("d")", R"("1")", "null",
                                         R"("2")", R"("zero")", "null",   "null"};
  // Entry n is the length reported for n elements. With 1 element it is 2, because index 1, the
  // line type, has a default; with 4 it is 5, because index 4, the unit, may be absent. From 7
  // elements on the line is complete, as the last two are optional.
  const int line_expected[] = {0, 2, 2, 3, 5, 5, 6};
  for (std::size_t n = 0; n < 7; ++n) {
    EXPECT_EQ(length_failure<InvoiceLine>(line, n),
              "invalid length " + std::to_string(line_expected[n]) +
                  ", expected struct InvoiceLine with 9 elements");
  }
  for (std::size_t n = 7; n <= 9; ++n) EXPECT_EQ(length_failure<InvoiceLine>(line, n), "accepted");

  // The sample has the record's full 18 positions, but at most three elements are sent, so the
  // remaining nulls are never decoded. Only the name at index 2 is required.
  const std::vector<std::string> relation(18, "null");
  std::vector<std::string> relation_elements = relation;
  relation_elements[0] = relation_elements[1] = R"("")";
  relation_elements[2] = R"("Name")";
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(length_failure<relations::Relation>(relation_elements, n),
              "invalid length 2, expected struct Relation with 18 elements");
  }
  EXPECT_EQ(length_failure<relations::Relation>(relation_elements, 3), "accepted");

  const std::vector<std::string> item = {
      R"("")",         R"("")", R"("product")", R"("d")", "null", R"("1")",
      R"("standard")", "false", "[]",           "[]",     "[]"};
  // The gap is at index 4, the unit: 4 elements already report 5. Tiers, components and charges
  // may be left off, as may the flag before them, so 7 elements are enough.
  const int item_expected[] = {2, 2, 2, 3, 5, 5, 6};
  for (std::size_t n = 0; n < 7; ++n) {
    EXPECT_EQ(length_failure<catalog::CatalogItem>(item, n),
              "invalid length " + std::to_string(item_expected[n]) +
                  ", expected struct CatalogItem with 11 elements");
  }
  EXPECT_EQ(length_failure<catalog::CatalogItem>(item, 7), "accepted");

  const std::vector<std::string> charge = {R"("")",     R"("")", R"("n")", R"("fixed")", R"("1")",
                                           R"("zero")", "null",  "true",   "false"};
  // Three elements report 4, since the kind at index 3 falls back to a default while the amount at
  // index 4 does not.
  const int charge_expected[] = {2, 2, 2, 4, 4, 5};
  for (std::size_t n = 0; n < 6; ++n) {
    EXPECT_EQ(length_failure<catalog::Charge>(charge, n),
              "invalid length " + std::to_string(charge_expected[n]) +
                  ", expected struct Charge with 9 elements");
  }
  EXPECT_EQ(length_failure<catalog::Charge>(charge, 6), "accepted");

  const std::vector<std::string> tier = {"10", R"("1")"};
  EXPECT_EQ(length_failure<catalog::PriceTier>(tier, 1),
            "invalid length 1, expected struct PriceTier with 2 elements");
  // The description at index 2 may be left out, so two elements are accepted.
  const std::vector<std::string> component = {R"("i")", R"("1")", R"("")"};
  EXPECT_EQ(length_failure<catalog::BundleComponent>(component, 0),
            "invalid length 0, expected struct BundleComponent with 3 elements");
  EXPECT_EQ(length_failure<catalog::BundleComponent>(component, 2), "accepted");

  const std::vector<std::string> recurring = {R"("")",        R"("")",
                                              R"("r")",       R"("t")",
                                              R"("monthly")", R"("2024-01-01")",
                                              "null",         R"("2024-02-01")",
                                              "true",         "false",
                                              "30",           R"("EUR")",
                                              "false",        "null",
                                              "null",         "[]"};
  // Four elements report 5: the frequency at index 4 has a default, the start date after it does
  // not. The lines at index 15 have no default either, so 15 elements still fail.
  EXPECT_EQ(length_failure<invoicing::RecurringTemplate>(recurring, 4),
            "invalid length 5, expected struct RecurringTemplate with 16 elements");
  EXPECT_EQ(length_failure<invoicing::RecurringTemplate>(recurring, 15),
            "invalid length 15, expected struct RecurringTemplate with 16 elements");
  EXPECT_EQ(length_failure<invoicing::RecurringTemplate>(recurring, 16), "accepted");

  const std::vector<std::string> level = {R"("")",     R"("")",  "1",     R"("n")", "7",
                                          R"("none")", R"("0")", "false", R"("0")", "true"};
  // The ordinal at index 2 is the first required element. After five elements, ending with the
  // days after due, the rest is filled from defaults.
  EXPECT_EQ(length_failure<dunning::DunningLevel>(level, 0),
            "invalid length 2, expected struct DunningLevel with 10 elements");
  EXPECT_EQ(length_failure<dunning::DunningLevel>(level, 5), "accepted");
  const std::vector<std::string> text = {R"("")", "1", R"("s")", R"("")", R"("b")"};
  EXPECT_EQ(length_failure<dunning::DunningText>(text, 0),
            "invalid length 1, expected struct DunningText with 5 elements");
  // The body is the last element and is required, so four of five elements still fail.
  EXPECT_EQ(length_failure<dunning::DunningText>(text, 4),
            "invalid length 4, expected struct DunningText with 5 elements");
}

// --- round trips and written key orders -----------------------------------

InvoiceLine sample_line(std::int64_t nr) {
  // The number also selects the variant of the line: 1 gives an item with a unit, 2 a text line
  // with a unit, and -3 an item without one.
  InvoiceLine line;
  line.line_nr = nr;
  // For a negative odd number the remainder is -1, not 1, so comparing with 0 is what keeps -3 an
  // item.
  line.line_type = nr % 2 == 0 ? invoicing::LineType::Text : invoicing::LineType::Item;
  // Quotes and a newline must be escaped by the writer, and the two bytes \xC3\xA9 are one UTF-8
  // character that has to come back unchanged.
  line.description = "Consulting \"senior\"\n\xC3\xA9";
  line.quantity = "2.50";
  line.unit = nr % 3 == 0 ? std::nullopt : std::optional<std::string>("uur");
  line.unit_price = "100.00";
  line.vat = invoicing::VatTreatment::Reverse;
  line.discount_pct = "5";
  line.catalog_item_id = std::nullopt;
  return line;
}

// Goes value, text, value, text. Equality shows that nothing was lost on reading, and the second
// text shows that writing is stable. It has to return void for ASSERT to compile, and a failed
// ASSERT leaves only this helper, so the caller still tries its next record.
template <class T>
void expect_round_trip(const T& value) {
  const auto text = to_json(value);
  const auto back = decode<T>(text);
  ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().text();
  EXPECT_TRUE(*back == value) << text;
  EXPECT_EQ(to_json(*back), text);
}

TEST(RoundTrips, EveryRecordThatIsReadAndWritten) {
  Invoice invoice;
  invoice.company_id = "default";
  invoice.id = "0123456789abcdef0123456789abcdef";
  invoice.kind = invoicing::DocKind::CreditNote;
  invoice.number = "2025-0001";
  invoice.relation_id = "000001";
  // issue_date is a plain date and needs the result unwrapped, whereas the optional due_date takes
  // it as it is.
  invoice.issue_date = *core::Date::from_ymd(2025, 1, 31);
  invoice.due_date = core::Date::from_ymd(2025, 3, 2);
  invoice.currency = "USD";
  // Present but empty: it must not come back as null, or the equality check fails.
  invoice.notes = "";
  invoice.status = invoicing::InvoiceStatus::PartiallyPaid;
  invoice.prices_include_vat = true;
  invoice.lines = {sample_line(1), sample_line(2), sample_line(-3)};
  expect_round_trip(invoice);
  // A default invoice has an empty relation_id and no lines, yet it reads back because the writer
  // emits those keys and reading asks for presence, not for content.
  expect_round_trip(Invoice{});

  invoicing::RecurringTemplate recurring;
  recurring.relation_id = "r";
  recurring.title = "Hosting";
  recurring.frequency = invoicing::Frequency::Quarterly;
  recurring.end_date = core::Date::from_ymd(2030, 12, 31);
  // A negative term passes, so the JSON form sets no lower bound of 0 here.
  recurring.payment_term_days = -1;
  recurring.lines = {sample_line(1)};
  expect_round_trip(recurring);

  relations::Relation relation;
  relation.name = "Acme";
  relation.lang = core::DocLang::Fr;
  // The mandate date and the default discount are carried as text, so values that are no date or
  // number survive the trip. The same holds for the item's unit price "abc" below.
  relation.sepa_mandate_date = "not a date";
  relation.default_discount_pct = "x";
  expect_round_trip(relation);

  catalog::CatalogItem item;
  item.kind = catalog::ItemKind::Service;
  item.description = "Bundle";
  item.unit_price = "abc";
  item.tiers = {{10, "9.50"}, {-1, "1"}};
  item.components = {{"i1", "2", ""}};
  item.charge_ids = {"1", "2"};
  expect_round_trip(item);

  catalog::Charge charge;
  charge.name = "Recupel";
  charge.kind = catalog::ChargeKind::Percentage;
  charge.amount = "0.10";
  charge.country = "BE";
  charge.active = false;
  expect_round_trip(charge);

  dunning::DunningLevel level;
  level.ordinal = 2;
  level.name = "Aanmaning";
  level.days_after_due = 21;
  level.cost_mode = dunning::CostMode::Wik;
  // Unlike the prices above, these fields are Decimal values, so the text is parsed here and the
  // result unwrapped before it is assigned.
  level.fixed_amount = *core::Decimal::parse("15.00");
  level.interest_rate = *core::Decimal::parse("8");
  expect_round_trip(level);

  dunning::DunningText text;
  text.level_ordinal = 1;
  text.segment = "*";
  text.body = "Beste {naam}";
  expect_round_trip(text);
}

std::vector<std::string> written_keys(const std::string& json) {
  // The text must be an object with at least one key: the object is dereferenced unchecked and
  // keys.front() is undefined on an empty list.
  const auto value = parse(json);
  std::vector<std::string> keys;
  for (const auto& [key, item] : *value->as_object()) keys.push_back(key);
  // The writer's own order must be the sorted order the value reports.
  std::string expected_prefix = "{\"" + keys.front() + "\":";
  // Looks at the raw text, since the keys above come from the parsed value and cannot show by
  // themselves what was written first. EXPECT is needed because ASSERT does not compile in a
  // function that returns a value.
  EXPECT_EQ(json.substr(0, expected_prefix.size()), expected_prefix);
  return keys;
}

TEST(WrittenForms, ListKeysInAscendingByteOrder) {
  using Keys = std::vector<std::string>;
  // All 16 keys appear although most optional fields are unset, so absent values are written and
  // not skipped.
  EXPECT_EQ(written_keys(to_json(Invoice{})),
            (Keys{"company_id", "currency", "discount_pct", "due_date", "id", "issue_date", "kind",
                  "lines", "notes", "number", "oss_country", "prices_include_vat", "reference",
                  "relation_id", "source_id", "status"}));
  EXPECT_EQ(to_json(InvoiceLine{}),
            R"({"catalog_item_id":null,"description":"","discount_pct":null,"line_nr":0,)"
            R"("line_type":"item","quantity":"","unit":null,"unit_price":"","vat":"standard"})");
  invoicing::Totals totals;
  totals.net = *core::Decimal::parse("100.00");
  totals.vat = *core::Decimal::parse("21.00");
  totals.gross = *core::Decimal::parse("121.00");
  // The nested entry has its own keys sorted as well: net, treatment, vat. Amounts are written as
  // strings with their scale, "100.00" and not 100.
  totals.by_treatment = {{invoicing::VatTreatment::Standard, totals.net, totals.vat}};
  EXPECT_EQ(to_json(totals),
            R"({"by_treatment":[{"net":"100.00","treatment":"standard","vat":"21.00"}],)"
            R"("gross":"121.00","net":"100.00","vat":"21.00"})");
  // Seven characters are exactly {"city", enough to pin the first key without repeating the whole
  // record.
  EXPECT_EQ(to_json(relations::Relation{}).substr(0, 7), R"({"city")");
  EXPECT_EQ(to_json(catalog::PriceTier{10, "1"}), R"({"min_qty":10,"unit_price":"1"})");
  EXPECT_EQ(to_json(catalog::BundleComponent{"i", "2", ""}),
            R"({"description":"","item_id":"i","quantity":"2"})");
  EXPECT_EQ(to_json(dunning::DunningLevel{}),
            R"({"active":true,"company_id":"","cost_mode":"none","days_after_due":0,)"
            R"("fixed_amount":"0","id":"","include_interest":false,"interest_rate":"0",)"
            R"("name":"","ordinal":0})");
  EXPECT_EQ(to_json(dunning::DunningText{}),
            R"({"body":"","company_id":"","level_ordinal":0,"segment":"","subject":""})");
  EXPECT_EQ(written_keys(to_json(invoicing::RecurringTemplate{})).front(), "active");
}

TEST(RelationForm, DefaultsAndStrictLanguage) {
  // "vat" is not a key this record reads: it is ignored and tax_ident stays empty.
  const auto relation = decode<relations::Relation>(R"({"name":"Acme","vat":"NL1"})");
  ASSERT_TRUE(relation.has_value());
  EXPECT_EQ(relation->country, "NL");
  EXPECT_EQ(relation->segment, "zakelijk");
  EXPECT_EQ(relation->lang, core::DocLang::Nl);
  EXPECT_FALSE(relation->tax_ident.has_value());
  // The default "NL" applies only when the key is missing; an explicit null is an error.
  EXPECT_EQ(decode<relations::Relation>(R"({"name":"a","country":null})").error().text(),
            "country: invalid type: null, expected a string at line 1 column 26");
  EXPECT_EQ(decode<relations::Relation>(R"({"name":"a","lang":"EN"})").error().message(),
            "unknown variant `EN`, expected one of `nl`, `en`, `de`, `fr`");
  // A variant may also be written as an object with the variant's name as its key and null as its
  // value, so {"en":null} reads as En.
  EXPECT_EQ(decode<relations::Relation>(R"({"name":"a","lang":{"en":null}})")->lang,
            core::DocLang::En);
}

TEST(DunningForm, DecimalsAreParsedWhileReading) {
  const auto level = decode<dunning::DunningLevel>(
      R"({"ordinal":1,"name":"n","days_after_due":7,"fixed_amount":"15.00"})");
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(level->fixed_amount.to_string(), "15.00");
  // The amount has to be a JSON string; even the whole number 5 is refused, at the column of the
  // digit.
  EXPECT_EQ(decode<dunning::DunningLevel>(R"({"fixed_amount":5})").error().text(),
            "fixed_amount: invalid type: integer `5`, expected a Decimal type representing a "
            "fixed-point number at line 1 column 17");
  EXPECT_EQ(decode<dunning::DunningLevel>(R"({"ordinal":1,"days_after_due":1})").error().message(),
            "missing field `name`");
}

}  // namespace
}  // namespace brevano::json

namespace brevano::json {
namespace {

TEST(DunningForm, DecimalTextsThatReadAndThatFail) {
  struct DecimalCase {
    std::string text;
    // For accepted rows this is compared by value, so "1.5e1" may be listed as "15".
    std::string result;  // the decimal, or "refused"
  };
  // " 15" is refused here, whereas parse_decimal_field drops outer white space and accepts " 7 ".
  // An empty string is refused too and does not count as absent.
  const DecimalCase cases[] = {
      {"15", "15"},    {"15.00", "15.00"}, {"+15", "15"},        {"1_000", "1000"},
      {"1.5e1", "15"}, {".5", "0.5"},      {"15,00", "refused"}, {" 15", "refused"},
      {"", "refused"}, {"abc", "refused"},
  };
  for (const auto& c : cases) {
    // The text is pasted between quotes without escaping, so a row must not contain a quote or a
    // backslash.
    const auto level = decode<dunning::DunningLevel>(
        R"({"ordinal":1,"name":"n","days_after_due":1,"interest_rate":")" + c.text + R"("})");
    if (c.result == "refused") {
      ASSERT_FALSE(level.has_value()) << c.text;
      EXPECT_EQ(level.error().message(),
                "invalid value: string \"" + c.text +
                    "\", expected a Decimal type representing a fixed-point number");
    } else {
      ASSERT_TRUE(level.has_value()) << c.text << ": " << level.error().text();
      EXPECT_TRUE(level->interest_rate == *core::Decimal::parse(c.result)) << c.text;
    }
  }
}

TEST(ValueLists, AProvidersArrayReadsAsAListOfValues) {
  // The input ends in a space after the bracket, which this end mode has to accept. Elements of
  // different kinds may share the list because each stays an untyped Value.
  const auto list = decode<std::vector<Value>>(R"([{"id":1},"x",null] )", EndMode::OnlyWhiteSpace);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at(0).find("id")->as_i64(), 1);
  EXPECT_EQ(decode<std::vector<Value>>(R"({"items":[]})").error().message(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace brevano::json

namespace brevano::json {
namespace {

// A body read with its defaults and written back: the whole written form.
template <class T>
std::string reread(std::string_view body) {
  // Folds a refusal into the returned string, so accepted and refused bodies can be checked with
  // the same one-line comparison.
  const auto decoded = decode<T>(body);
  if (!decoded) return "refused: " + decoded.error().text();
  return to_json(*decoded);
}

TEST(MinimalBodies, ReadWithTheirDefaultsAndWriteEveryKey) {
  EXPECT_EQ(reread<catalog::CatalogItem>(
                R"({"kind":"product","description":"d","unit_price":"x","vat":"standard"})"),
            R"({"charge_ids":[],"company_id":"","components":[],"description":"d","id":"",)"
            R"("kind":"product","price_includes_vat":false,"tiers":[],"unit":null,)"
            R"("unit_price":"x","vat":"standard"})");
  // The description is missing too, but a bad value is reported as soon as it is read, and absent
  // fields only once the object has ended.
  EXPECT_EQ(reread<catalog::CatalogItem>(R"({"kind":"product","tiers":null})"),
            "refused: tiers: invalid type: null, expected a sequence at line 1 column 30");
  // 10.0 is refused although it equals a whole number: the decimal point makes it floating point.
  // The path names the element by index, tiers[0].
  EXPECT_EQ(reread<catalog::CatalogItem>(R"({"tiers":[{"min_qty":10.0}]})"),
            "refused: tiers[0].min_qty: invalid type: floating point `10.0`, expected i64 at line "
            "1 column 25");
  EXPECT_EQ(reread<catalog::CatalogItem>(R"({})"),
            "refused: missing field `kind` at line 1 column 2");
  EXPECT_EQ(reread<catalog::BundleComponent>(R"({"item_id":"i","quantity":"2"})"),
            R"({"description":"","item_id":"i","quantity":"2"})");
  // Frequency, currency and payment term are left out and come back as "monthly", "EUR" and 30.
  EXPECT_EQ(reread<invoicing::RecurringTemplate>(
                R"({"relation_id":"r","title":"t","start_date":"2024-01-01",)"
                R"("next_run":"2024-02-01","lines":[]})"),
            R"({"active":true,"auto_send":false,"company_id":"","currency":"EUR",)"
            R"("end_date":null,"frequency":"monthly","id":"","lines":[],"next_run":"2024-02-01",)"
            R"("notes":null,"payment_term_days":30,"prices_include_vat":false,"reference":null,)"
            R"("relation_id":"r","start_date":"2024-01-01","title":"t"})");
  EXPECT_EQ(reread<invoicing::RecurringTemplate>(R"({"relation_id":"r"})"),
            "refused: missing field `title` at line 1 column 19");
  // Read from an array and written as an object: the array form is an input form only here, and
  // the 15 elements left off become defaults.
  EXPECT_EQ(reread<relations::Relation>(R"(["","","Acme"])"),
            R"({"city":"","commerce_nr":null,"company_id":"","contact":null,"country":"NL",)"
            R"("default_discount_pct":null,"email":null,"iban":null,"id":"","lang":"nl",)"
            R"("name":"Acme","postal_code":"","segment":"zakelijk","sepa_mandate_date":null,)"
            R"("sepa_mandate_ref":null,"street":"","tax_ident":null,"telephone":null})");
  // The unknown key holds a nested object and array; it is skipped whole and does not appear in
  // the output.
  EXPECT_EQ(reread<dunning::DunningText>(R"({"level_ordinal":1,"segment":"s","subject":"",)"
                                         R"("body":"b","unknown":{"x":[1]}})"),
            R"({"body":"b","company_id":"","level_ordinal":1,"segment":"s","subject":""})");
  // The object form {"zero":null} is written back as the plain string "zero", so input and output
  // need not match in form.
  EXPECT_EQ(reread<InvoiceLine>(R"({"line_nr":-1,"line_type":"text","description":"h",)"
                                R"("quantity":"1","unit_price":"0","vat":{"zero":null}})"),
            R"({"catalog_item_id":null,"description":"h","discount_pct":null,"line_nr":-1,)"
            R"("line_type":"text","quantity":"1","unit":null,"unit_price":"0","vat":"zero"})");
}

}  // namespace
}  // namespace brevano::json
