// Anonymisation, data export and the audit list over HTTP against the real
// server and a fresh database: administrators only, the audit rows they
// leave, and the limit of the list.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "storage/audit.hpp"
#include "storage/payments.hpp"

namespace brevano::api {
namespace {

using invoicing::DocKind;
using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// Seeds one richly filled relation and one bare one for the company default, starts the server,
// and compares what its routes answer with what the tables then hold. Requests carry the clerk_ or
// admin_ session, or none at all, which has to end in 401. The tests add the documents, payments
// and audit rows they need on top of this seed. Where a request should leave a trace, the audit
// log is read back as one string, so a missing, extra or misplaced row fails the comparison.
class PrivacyTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The fields are filled so that the anonymisation test can tell what is erased from what is
    // kept; one left empty here would prove nothing there.
    relations::Relation relation = relation_of("default", "000001", "Jan Jansen");
    relation.contact = "Jan";
    relation.email = "jan@example.nl";
    relation.telephone = "0612345678";
    relation.commerce_nr = "12345678";
    relation.tax_ident = "NL123456789B01";
    relation.lang = core::DocLang::En;
    relation.street = "Straat 1";
    relation.postal_code = "1234 AB";
    relation.city = "Utrecht";
    relation.country = "BE";
    relation.iban = "NL91ABNA0417164300";
    relation.sepa_mandate_ref = "M-1";
    relation.sepa_mandate_date = "2024-01-01";
    relation.default_discount_pct = "5";
    relation.segment = "particulier";
    add_relation(relation);
    add_relation("default", "000002", "Ander");
    start_signed_in();
  }
  // Flattens the log to one "company|user|action|entity|id|detail;" per row, oldest first, so an
  // empty log gives "". In SQL a NULL operand makes the whole concatenation NULL, hence COALESCE
  // on user_id and detail; entity and entity_id have none, so this suits only rows that set both.
  std::string audit_rows() {
    auto rows = pool_->fetch_all(
        "SELECT company_id || '|' || COALESCE(user_id, 'null') || '|' || action || '|' || entity "
        "|| '|' || entity_id || '|' || COALESCE(detail, 'null') FROM audit_log ORDER BY id",
        [](storage::Row& row) { return row.text_at(0); });
    EXPECT_TRUE(rows);
    std::string out;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) out += row + ";";
    return out;
  }
};

TEST_F(PrivacyTest, AnonymisationErasesThePersonAndLeavesAnAuditRow) {
  add_document("default", "d1", DocKind::Invoice, "2025-0001");
  EXPECT_EQ(post("/api/v1/relations/000001/anonymize", "", clerk_).body,
            error_body("error.forbidden"));
  EXPECT_EQ(post("/api/v1/relations/000001/anonymize", "").status, 401);
  // Neither refused call may leave a row.
  EXPECT_EQ(audit_rows(), "");

  // The second round meets a relation already anonymised: it gets the same answer and adds a
  // second audit row.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(post("/api/v1/relations/000001/anonymize", "", admin_).body,
              R"({"id":"000001","status":"anonymized"})");
  }
  // Contact details, tax and commerce numbers and the IBAN become null, the address texts become
  // empty, while country, language, discount, segment and the SEPA mandate stay. The name holds
  // the characters )" once quoted, which would end a plain raw string, so that piece uses the
  // delimiter j.
  EXPECT_EQ(
      get("/api/v1/relations/000001", clerk_).body,
      R"({"city":"","commerce_nr":null,"company_id":"default","contact":null,"country":"BE",)"
      R"("default_discount_pct":"5","email":null,"iban":null,"id":"000001","lang":"en",)"
      R"j("name":"Verwijderd (000001)","postal_code":"","segment":"particulier",)j"
      R"("sepa_mandate_date":"2024-01-01","sepa_mandate_ref":"M-1","street":"","tax_ident":null,"telephone":null})");
  // The invoice survives and still points at the relation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE relation_id = '000001'"), 1);
  EXPECT_EQ(audit_rows(),
            "default|null|anonymize|relation|000001|null;default|null|anonymize|relation|000001|"
            "null;");
  // The id decodes to " 000001" and is not trimmed, so it matches no relation.
  EXPECT_EQ(post("/api/v1/relations/%20000001/anonymize", "", admin_).body,
            error_body("error.not_found"));
  // The same id under another company is not found either.
  EXPECT_EQ(post("/api/v1/relations/000001/anonymize?company_id=acme", "", admin_).body,
            error_body("error.not_found"));
}

TEST_F(PrivacyTest, DataExportHoldsTheRelationsDocumentsWithTheirPayments) {
  add_document("default", "d1", DocKind::Invoice, "2025-0001");
  add_document("default", "d2", DocKind::Quote, std::nullopt);
  auto other = sample_document("default", "d3", DocKind::Invoice, "2025-0002");
  other.relation_id = "000002";
  add_document(other);
  // The later payment is recorded first, so the export's order, 2025-03-01 before 2025-03-02, must
  // come from paid_on and not from insertion.
  ASSERT_TRUE(
      storage::record_payment(*pool_, "default", "d1", "60.5", "2025-03-02", "bank", std::nullopt));
  ASSERT_TRUE(storage::record_payment(*pool_, "default", "d1", "10", "2025-03-01", "cash", "ref"));
  // Backdating d1 settles the document order: d2 comes first in the export although d1 was added
  // before it.
  exec("UPDATE invoices SET created_at = '2025-01-01 00:00:00' WHERE id = 'd1'");

  EXPECT_EQ(get("/api/v1/relations/000001/gdpr-export", clerk_).body,
            error_body("error.forbidden"));
  const auto answer = get("/api/v1/relations/000001/gdpr-export", admin_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.content_type, "application/json");
  // Ids and the export time differ on every run, so only their form is matched; the fraction of a
  // second may be absent or have 3, 6 or 9 digits.
  const std::regex shape(
      R"re(\{"documents":\[\{"invoice":\{"company_id":"default",.*"id":"d2",.*"kind":"quote",.*\},"payments":\[\]\},)re"
      R"re(\{"invoice":\{"company_id":"default",.*"id":"d1",.*"kind":"invoice",.*"number":"2025-0001",.*\},)re"
      R"re("payments":\[\{"amount":"10","id":"[0-9a-f]{32}","method":"cash","paid_on":"2025-03-01","reference":"ref"\},)re"
      R"re(\{"amount":"60.5","id":"[0-9a-f]{32}","method":"bank","paid_on":"2025-03-02","reference":null\}\]\}\],)re"
      R"re("exported_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00",)re"
      R"re("relation":\{"city":"Utrecht",.*"name":"Jan Jansen",.*\}\})re");
  EXPECT_TRUE(std::regex_match(answer.body, shape)) << answer.body;
  // The .* parts above could swallow a further document, so the absence of the other relation's d3
  // is checked separately.
  EXPECT_EQ(answer.body.find("\"d3\""), std::string::npos);

  // A blank company_id counts as default, as the audit row below confirms.
  const auto lone = get("/api/v1/relations/000002/gdpr-export?company_id=%20", admin_);
  EXPECT_NE(lone.body.find(R"("id":"d3")"), std::string::npos);
  EXPECT_EQ(get("/api/v1/relations/000009/gdpr-export", admin_).body,
            error_body("error.not_found"));
  // Only the two successful exports are logged, not the clerk's attempt or the unknown relation.
  EXPECT_EQ(audit_rows(),
            "default|null|gdpr_export|relation|000001|null;default|null|gdpr_export|relation|"
            "000002|null;");
}

TEST_F(PrivacyTest, ARelationWithoutDocumentsExportsAnEmptyList) {
  const auto answer = get("/api/v1/relations/000002/gdpr-export", admin_);
  // 29 characters reach just past the "exported_at" key, leaving out the time that follows.
  EXPECT_EQ(answer.body.substr(0, 29), R"({"documents":[],"exported_at")");
}

TEST_F(PrivacyTest, AuditListIsNewestFirstWithinTheClampedLimit) {
  // Rows a0 .. a1002 with the ids 1 .. 1003.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1002) INSERT INTO "
      "audit_log (company_id, action) SELECT 'default', 'a' || i FROM n");
  // This row gets id 1004, the highest, yet belongs to acme, so it must not show up in the default
  // company's list.
  ASSERT_TRUE(storage::write_audit(*pool_, "acme", "u1", "finalize", "invoice", "d1", "detail"));
  // Counts entries by their "action" key; ++at moves past each match so that the next search
  // doesn't find it again.
  const auto entries = [&](std::string_view query) {
    const auto body = get("/api/v1/audit" + std::string(query), admin_).body;
    std::size_t n = 0;
    for (std::size_t at = 0; (at = body.find("\"action\"", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Limits below 1 are raised to 1 and those above 1000 cut to 1000; with 1003 rows for default,
  // the 1000 shows the cap and not the end of the data. %2B7 decodes to "+7" and is read as 7.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 200},
      {"?limit=0", 1},
      {"?limit=-5", 1},
      {"?limit=1", 1},
      {"?limit=5", 5},
      {"?limit=1000", 1000},
      {"?limit=5000", 1000},
      {"?limit=%2B7", 7},
      {"?company_id=acme", 1},
      {"?company_id=nobody", 0},
  };
  for (const auto& [query, n] : cases) EXPECT_EQ(entries(query), n) << query;

  const auto newest = get("/api/v1/audit?limit=2", admin_).body;
  EXPECT_TRUE(std::regex_match(
      newest,
      std::regex(
          R"re(\{"entries":\[\{"action":"a1002","created_at":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","detail":null,"entity":null,"entity_id":null,"id":1003,"user_id":null\},\{"action":"a1001",.*"id":1002,.*\}\]\})re")))
      << newest;
  EXPECT_TRUE(std::regex_match(
      get("/api/v1/audit?company_id=acme", admin_).body,
      std::regex(
          R"re(\{"entries":\[\{"action":"finalize","created_at":"[^"]+","detail":"detail","entity":"invoice","entity_id":"d1","id":1004,"user_id":"u1"\}\]\})re")));
  EXPECT_EQ(get("/api/v1/audit?company_id=nobody", admin_).body, R"({"entries":[]})");
  // A limit that is no number is refused, not clamped or replaced by the default of 200.
  EXPECT_EQ(get("/api/v1/audit?limit=x", admin_).status, 400);
  EXPECT_EQ(get("/api/v1/audit", clerk_).body, error_body("error.forbidden"));
  EXPECT_EQ(get("/api/v1/audit").status, 401);
}

}  // namespace
}  // namespace brevano::api
