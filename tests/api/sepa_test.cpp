// POST /api/v1/sepa/direct-debit over HTTP against the real server, the
// clock fixed: the file of the golden file's batch built from the store,
// which documents it collects or skips, and the refusals in their order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "storage/companies.hpp"
#include "storage/payments.hpp"
#include "support/paths.hpp"
#include "support/xml_schema.hpp"

namespace brevano::api {
namespace {

using invoicing::DocKind;
using testing::ApiTest;
using testing::error_body;

std::string golden() {
  return brevano::testing::read_file(brevano::testing::test_data_dir() / "sepa" /
                                     "direct_debit.xml");
}

class SepaTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_TRUE(storage::ensure_company(*pool_, "acme", "Acme & Zonen <B.V.>"));
    set("acme", "company_iban", "nl91 abna\u00A00417 1643 00");
    set("acme", "sepa_creditor_id", " NL98ZZZ999999999999 ");
    debtor("000001", "Jansen \"BV\"", "NL02 rabo 0123 4567 89", "MND-001", "2023-05-01");
    debtor("000002", "Müller & Söhne", "DE89370400440532013000", " MND-002 ", "2022-11-15");
    debtor("000003", "Zonder Mandaat", std::nullopt, std::nullopt, std::nullopt);
    document("inv1", "000001", "2025-0001");
    document("inv2", "000002", "2025-0002");
    document("paid", "000003", "2025-0003");
    document("open3", "000003", "2025-0004");
    document("draft", "000001", std::nullopt);
    pay("inv1", "20.50");    // open 100.50
    pay("inv2", "110.441");  // open 10.559, written 10.55
    pay("paid", "121.00");   // nothing open
    // 2025-03-10T09:08:07Z.
    today_ = core::Date::parse("2025-03-11");
    prepare_state_ = [](AppState& state) {
      state.clock = [] {
        return std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + std::chrono::hours{9} +
               std::chrono::minutes{8} + std::chrono::seconds{7};
      };
    };
    start_signed_in();
  }

  void debtor(std::string_view id, std::string_view name, std::optional<std::string> iban,
              std::optional<std::string> mandate, std::optional<std::string> signed_on) {
    auto relation = relation_of("acme", id, name);
    relation.iban = std::move(iban);
    relation.sepa_mandate_ref = std::move(mandate);
    relation.sepa_mandate_date = std::move(signed_on);
    add_relation(relation);
  }
  void document(std::string_view id, std::string_view relation, std::optional<std::string> number) {
    auto doc = sample_document("acme", id, DocKind::Invoice, std::move(number));
    doc.relation_id = relation;
    add_document(doc);
  }
  void pay(std::string_view id, std::string_view amount) {
    ASSERT_TRUE(
        storage::record_payment(*pool_, "acme", id, amount, "2025-03-01", "bank", std::nullopt));
  }

  testing::Download direct_debit(std::string_view body,
                                 std::string_view query = "?company_id=acme") {
    return post_download("/api/v1/sepa/direct-debit" + std::string(query), body);
  }
};

TEST_F(SepaTest, TheFileOfTheListedDocuments) {
  // The paid document is skipped without its relation being looked at; a
  // document listed twice is collected twice.
  const auto file = direct_debit(
      R"({"invoice_ids":["inv1","paid","inv2","inv2"],"collection_date":"2025-03-20"})");
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.content_type, "application/xml; charset=utf-8");
  EXPECT_EQ(file.disposition, R"(attachment; filename="sepa-incasso-QZ-20250310090807.xml")");
  EXPECT_EQ(file.body, golden());
}

TEST_F(SepaTest, CompanyAndCollectionDate) {
  // Without a usable date the server's today.
  const std::string today = "2025-03-11";
  for (const std::string_view date :
       {R"(,"collection_date":"20-03-2025")", R"(,"collection_date":"  ")", ""}) {
    const auto file = direct_debit(R"({"invoice_ids":["inv1"])" + std::string(date) + "}");
    EXPECT_NE(file.body.find("<ReqdColltnDt>" + today + "</ReqdColltnDt>"), std::string::npos)
        << date;
  }
  // The body names the company only when the query has none; a blank query
  // means "default", whatever the body says.
  EXPECT_EQ(direct_debit(R"({"company_id":"acme","invoice_ids":["inv1"]})", "").status, 200);
  EXPECT_EQ(direct_debit(R"({"company_id":"acme","invoice_ids":["inv1"]})", "?company_id=%20").body,
            error_body("error.sepa.no_creditor_iban"));
}

TEST_F(SepaTest, RefusalsInTheirOrder) {
  struct Case {
    std::string body;
    int status;
    std::string key;
  };
  const std::vector<Case> cases = {
      {R"({"invoice_ids":[]})", 400, "error.sepa.no_invoices"},
      {R"({"invoice_ids":["inv1","nope"]})", 404, "error.not_found"},
      {R"({"invoice_ids":["inv1","draft"]})", 400, "error.sepa.not_finalized"},
      {R"({"invoice_ids":["inv1","open3"]})", 400, "error.sepa.debtor_incomplete"},
      {R"({"invoice_ids":["paid","paid"]})", 400, "error.sepa.nothing_open"},
  };
  for (const auto& c : cases) {
    const auto answer = direct_debit(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, error_body(c.key)) << c.body;
    EXPECT_FALSE(answer.has_disposition);
  }
  // A relation gone, or without account or mandate.
  exec("UPDATE relations SET sepa_mandate_date = '  ' WHERE id = '000002'");
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["inv2"]})").body,
            error_body("error.sepa.debtor_incomplete"));
  exec("DELETE FROM relations WHERE id = '000001'");
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["inv1"]})").body,
            error_body("error.sepa.debtor_incomplete"));

  // The creditor's settings are checked before any document.
  set("acme", "sepa_creditor_id", " \t ");
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["nope"]})").body,
            error_body("error.sepa.no_creditor_id"));
  set("acme", "company_iban", " \u00A0 ");
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["nope"]})").body,
            error_body("error.sepa.no_creditor_iban"));
  EXPECT_EQ(direct_debit(R"({"invoice_ids":[]})").body, error_body("error.sepa.no_invoices"));
  EXPECT_EQ(direct_debit(R"({"invoice_ids":"inv1"})").status, 422);
  EXPECT_EQ(direct_debit(R"([null])").status, 422);
}

TEST_F(SepaTest, WithoutCompanyRowTheNamesAreEmpty) {
  exec("DELETE FROM companies WHERE id = 'acme'");
  const auto file = direct_debit(R"({"invoice_ids":["inv1"]})");
  EXPECT_EQ(file.status, 200);
  EXPECT_NE(file.body.find("<InitgPty><Nm></Nm></InitgPty>"), std::string::npos);
  EXPECT_NE(file.body.find("<Cdtr><Nm></Nm></Cdtr>"), std::string::npos);
}

}  // namespace
}  // namespace brevano::api
