// The integration API's building blocks without HTTP: reading an API-key
// header, the document lines made of sales and till lines, and the sales
// import the connectors call.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/integration/api_key.hpp"
#include "api/integration/lines.hpp"
#include "api/integration/sales_import.hpp"
#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "http/headers.hpp"

namespace brevano::api {
namespace {

using invoicing::DocKind;
using invoicing::InvoiceLine;
using invoicing::LineType;
using invoicing::VatTreatment;
using testing::ApiTest;

// Calls the key reader, the two line collectors and the import functions directly, comparing
// returned values and then counting rows in the database. The import tests share one fixture:
// relation() must run first, because order() needs the id it returns, and the sale then goes to
// import_external_sale for the company "shop". That function keys its work on the external
// reference, so most of these tests turn on what a second call with the same reference does.
// Payments are tested both as part of an import and as a separate call on an imported invoice.
TEST(ApiKeyToken, HeaderReading) {
  struct Case {
    std::string name;
    std::vector<std::string> values;  // authorization headers, in order
    // Key id first, then secret; nullopt when the headers must yield no token.
    std::optional<std::pair<std::string, std::string>> token;
  };
  // After the prefix the first underscore ends the key id and the rest is the secret, so
  // "qvd_abc_s_e_c" gives "abc" and "s_e_c". Empty parts still make a token here; only a missing
  // separator does not. The first header decides alone: an unusable one is not passed over for a
  // good one behind it.
  const std::vector<Case> cases = {
      {"plain", {"Bearer qvd_abc_s3cret"}, std::pair{"abc", "s3cret"}},
      {"spaces around the token", {"Bearer    qvd_abc_s3cret  "}, std::pair{"abc", "s3cret"}},
      {"secret with underscores", {"Bearer qvd_abc_s_e_c"}, std::pair{"abc", "s_e_c"}},
      {"empty key id", {"Bearer qvd__s"}, std::pair{"", "s"}},
      {"empty secret", {"Bearer qvd_abc_"}, std::pair{"abc", ""}},
      {"first header counts", {"Bearer qvd_a_1", "Bearer qvd_b_2"}, std::pair{"a", "1"}},
      {"no header", {}, std::nullopt},
      {"lower-case scheme", {"bearer qvd_abc_s"}, std::nullopt},
      {"tab after the scheme", {"Bearer\tqvd_abc_s"}, std::nullopt},
      {"no scheme", {"qvd_abc_s"}, std::nullopt},
      {"other prefix", {"Bearer qvx_abc_s"}, std::nullopt},
      {"prefix only", {"Bearer qvd_"}, std::nullopt},
      {"no separator", {"Bearer qvd_abc"}, std::nullopt},
      {"short token", {"Bearer qv"}, std::nullopt},
      {"byte above 0x7E", {"Bearer qvd_abc_s\xC3\xA9"}, std::nullopt},
      {"first header unusable", {"Basic x", "Bearer qvd_abc_s"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Headers headers;
    for (const auto& value : c.values) headers.add("Authorization", value);
    const auto token = api_key_token(headers);
    // Stops the test when only one side has a token, so that c.token may be dereferenced below
    // whenever token is set.
    ASSERT_EQ(token.has_value(), c.token.has_value());
    if (token) {
      EXPECT_EQ(token->key_id, c.token->first);
      EXPECT_EQ(token->secret, c.token->second);
    }
  }
}

TEST(IntegrationLines, SaleLinesAreCopiedAndNumbered) {
  // Only the type and the description are set, so the quantity "1", price "0" and standard VAT
  // expected below are the defaults of LineBody.
  LineBody text_line;
  text_line.line_type = LineType::Text;
  text_line.description = "Kop";
  LineBody item;
  item.description = "Thee";
  item.quantity = "3";
  item.unit = "st";
  item.unit_price = "2.00";
  item.vat = VatTreatment::Reverse;
  item.discount_pct = "10";
  const std::vector<LineBody> lines = {text_line, item};
  const auto out = collect_sale_invoice_lines(lines);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (InvoiceLine{1, LineType::Text, "Kop", "1", std::nullopt, "0",
                                 VatTreatment::Standard, std::nullopt, std::nullopt}));
  EXPECT_EQ(out[1], (InvoiceLine{2, LineType::Item, "Thee", "3", "st", "2.00",
                                 VatTreatment::Reverse, "10", std::nullopt}));
  // The second argument is the number of lines that come before: the line at index 1 gets 5 + 1 +
  // 1 = 7.
  EXPECT_EQ(collect_sale_invoice_lines(lines, 5)[1].line_nr, 7);
  EXPECT_TRUE(collect_sale_invoice_lines({}).empty());
}

TEST(IntegrationLines, TillLinesReadTheirVatTextExactly) {
  // Only the exact lower-case words select a rate. Capitals, a leading blank, an empty text or an
  // unknown word fall back to the standard rate without an error.
  const std::vector<std::pair<std::string, VatTreatment>> cases = {
      {"reduced", VatTreatment::Reduced},   {"zero", VatTreatment::Zero},
      {"exempt", VatTreatment::Exempt},     {"reverse", VatTreatment::Reverse},
      {"standard", VatTreatment::Standard}, {"REDUCED", VatTreatment::Standard},
      {" zero", VatTreatment::Standard},    {"", VatTreatment::Standard},
      {"hoog", VatTreatment::Standard},
  };
  std::vector<storage::OpenPosLine> rows;
  for (const auto& [vat, treatment] : cases) {
    rows.push_back({"ref-" + vat, "Koffie", "2", "2.50", vat});
  }
  const auto out = collect_pos_invoice_lines(rows);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    // Numbering starts at 1 and follows the order of the rows; the reference of a row does not
    // reach the invoice line.
    EXPECT_EQ(out[i],
              (InvoiceLine{static_cast<std::int64_t>(i + 1), LineType::Item, "Koffie", "2",
                           std::nullopt, "2.50", cases[i].second, std::nullopt, std::nullopt}));
  }
}

// Runs the import functions on the state of a started server, without sending requests.
class SalesImportTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before the server is started.
    if (HasFatalFailure()) return;
    start(/*single_user=*/true);
  }

  // The blanks in the default name and after the email are deliberate: the name is stored trimmed,
  // the email as given. On failure the test is marked failed and an empty id returned, so the
  // caller runs on.
  std::string relation(std::string_view reference, std::string_view name = "  Jan  ") {
    auto id = upsert_external_relation(*state_, "shop", reference, name, "jan@example.com ",
                                       std::nullopt, "1234 AB", std::nullopt);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or("");
  }

  // One line of 121.00 with VAT included, so the document's total is 121.00 as well. The relation
  // id is taken as given, which lets tests pass an empty or unknown one.
  static ExternalSale order(std::string relation_id, bool paid, DocKind kind = DocKind::Invoice) {
    ExternalSale sale;
    sale.relation_id = std::move(relation_id);
    InvoiceLine line;
    line.line_nr = 1;
    line.description = "Boek";
    line.quantity = "1";
    line.unit_price = "121.00";
    sale.lines = {line};
    sale.reference = "#1001";
    sale.issue_date = *core::Date::parse("2025-03-01");
    sale.prices_include_vat = true;
    sale.paid = paid;
    sale.kind = kind;
    return sale;
  }
};

TEST_F(SalesImportTest, ACustomerBecomesOneRelation) {
  const auto id = relation("cust-1");
  EXPECT_EQ(id, "000001");
  // A missing street or city is stored as an empty text, not as NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE company_id = 'shop' AND name = 'Jan' AND "
                  "email = 'jan@example.com ' AND street = '' AND postal_code = '1234 AB' AND "
                  "city = '' AND country = 'NL' AND segment = 'consument' AND lang = 'nl'"),
            1);
  // Known: the stored id, the relation untouched; references are not trimmed.
  EXPECT_EQ(relation("cust-1", "Ander"), id);
  EXPECT_EQ(relation(" cust-1"), "000002");
  // A name of blanks only counts as no name and is replaced by a fixed one, which the next count
  // looks for.
  EXPECT_EQ(relation("cust-2", "   "), "000003");
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE name = 'Webshopklant'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE name = 'Ander'"), 0);
}

TEST_F(SalesImportTest, AnOrderBecomesOneDocument) {
  const auto customer = relation("cust-1");
  auto id = import_external_sale(*state_, "shop", "order-1", order(customer, true));
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE company_id = 'shop' AND id = '" + *id +
                  "' AND number = '2025-0001' AND status = 'paid' AND due_date = '2025-03-01' "
                  "AND currency = 'EUR' AND reference = '#1001'"),
            1);
  // The payment covers the whole total and is dated today, not on the issue date. Its reference is
  // the external one, "order-1", and not the sale's own "#1001".
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE invoice_id = '" + *id +
                  "' AND amount = '121.00' AND method = 'external' AND reference = 'order-1' "
                  "AND paid_on = '" +
                  core::today_local().to_string() + "'"),
            1);

  // Known: the stored id, also after the document is gone; nothing done.
  exec("DELETE FROM invoices WHERE id = '" + *id + "'");
  EXPECT_EQ(import_external_sale(*state_, "shop", "order-1", order(customer, true)).value_or(""),
            *id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  // The one payment left is that of the first import, which the DELETE did not remove; a repeated
  // import that paid again would make it 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);

  // A quote asked to be paid is finalised only.
  auto quote = import_external_sale(*state_, "shop", "q-1", order(customer, true, DocKind::Quote));
  ASSERT_TRUE(quote);
  // Quotes are numbered in a series of their own, and the paid flag leaves no payment behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE number = 'OFF-2025-0001' AND status = "
                  "'sent'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
}

TEST_F(SalesImportTest, RefusedImportsStoreNothing) {
  struct Case {
    std::string name;
    ExternalSale sale;
    std::string error;
  };
  auto no_lines = order("000001", false);
  no_lines.lines.clear();
  const std::vector<Case> cases = {
      {"no lines", no_lines, "error.invoice.no_lines"},
      {"no relation", order("", false), "error.invoice.no_relation"},
  };
  // Makes the relation "000001" that the case without lines names, so that case can fail only for
  // its lines.
  relation("cust-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = import_external_sale(*state_, "shop", "o-" + c.name, c.sale);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), core::DomainError::validation(c.error));
  }
  // A relation the company does not have: refused by the store.
  auto stranger = import_external_sale(*state_, "shop", "o-x", order("999999", false));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().kind(), core::DomainError::Kind::Storage);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  // The reference must not stay behind either: a known reference is answered with its stored id,
  // so a corrected retry would never make its document.
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs WHERE entity_type = 'document'"), 0);
}

TEST_F(SalesImportTest, OverlappingImportsOfOneOrderMakeOneDocument) {
  const auto customer = relation("cust-1");
  // Sized before the threads start, because each thread writes to its own element through a
  // reference; growing the vector would leave those dangling.
  std::vector<std::string> ids(8);
  std::vector<std::thread> runs;
  for (auto& id : ids) {
    runs.emplace_back([&] {
      id = import_external_sale(*state_, "shop", "order-9", order(customer, true)).value_or("");
    });
  }
  for (auto& run : runs) run.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
  // Equal ids alone would also hold if all eight imports failed and gave an empty text; the count
  // of 1 rules that out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
}

TEST_F(SalesImportTest, AProvidersPayment) {
  const auto customer = relation("cust-1");
  auto sale = order(customer, false);
  const auto id = import_external_sale(*state_, "shop", "order-2", sale).value_or("");
  auto open = register_external_payment(*state_, "shop", id, "21.00", "2025-03-05", "mollie",
                                        std::string_view("tr_1"));
  ASSERT_TRUE(open) << open.error().display();
  // The call returns what is still open: 121.00 - 21.00 = 100.00.
  EXPECT_EQ(open->to_string(), "100.00");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE status = 'partially_paid'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE method = 'mollie' AND paid_on = "
                  "'2025-03-05' AND reference = 'tr_1' AND amount = '21.00'"),
            1);

  // An unknown invoice is reported as not found, and the count below stays at the one payment made
  // before.
  auto missing =
      register_external_payment(*state_, "shop", "nope", "1", "2025-03-05", "stripe", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::DomainError::Kind::NotFound);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
}

}  // namespace
}  // namespace brevano::api
