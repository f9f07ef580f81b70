// The charge endpoints over HTTP against the real server and a fresh
// database: drawn ids that never overwrite, the checks, replace and delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// Each test signs in to its own server, sends JSON as clerk_ and compares whole answer bodies as
// text, so key order and spacing count. Rows are not shared between tests, which lets drawn ids be
// written out from CHG-0001 onwards. Within a test the order of requests matters, since the
// charges already stored decide which id is drawn next. Lists read back what was stored, and SQL
// counts check what the API does not show.
class ChargesTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    start_signed_in();
  }
  // The query is appended as it stands, so it must bring its own question mark and escaping.
  Answer create(std::string_view body, std::string_view query = "") {
    return post("/api/v1/charges" + std::string(query), body, clerk_);
  }
};

constexpr std::string_view kFee =
    R"({"name":"Verwijderingsbijdrage","amount":"0.25","vat":"standard"})";

TEST_F(ChargesTest, CreateDrawsIdsAndChecksNameThenAmount) {
  struct Case {
    std::string body;
    std::string answer;
  };
  // The cases run in order against one database. An id in the body is ignored, and a refused
  // charge uses up no number: after four refusals the next id is CHG-0002. With both fields bad,
  // the name is the one reported.
  const std::vector<Case> cases = {
      {R"({"id":"mine","name":"Statiegeld","amount":"2.50","vat":"zero"})",
       R"({"id":"CHG-0001","status":"created"})"},
      {R"({"name":"  ","amount":"abc","vat":"zero"})", error_body("error.charge.name_required")},
      {R"({"name":"x","amount":"abc","vat":"zero"})", error_body("error.charge.invalid_amount")},
      {R"({"name":"x","amount":"","vat":"zero"})", error_body("error.charge.invalid_amount")},
      {R"({"name":"x","amount":"1,50","vat":"zero"})", error_body("error.charge.invalid_amount")},
      {R"({"name":"Verzending","amount":" 1.5e3 ","vat":"reduced","kind":"percentage","country":"BE","active":false,"aggregate":true})",
       R"({"id":"CHG-0002","status":"created"})"},
      {R"({"name":"Korting","amount":"-5","vat":"exempt"})",
       R"({"id":"CHG-0003","status":"created"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(create(c.body).body, c.answer) << c.body;
  // The amount must be JSON text and vat a known word; otherwise the status is 422 and, as the
  // list below shows, nothing is stored.
  EXPECT_EQ(create(R"({"name":"x","amount":1,"vat":"zero"})").status, 422);
  EXPECT_EQ(create(R"({"name":"x","amount":"1","vat":"high"})").status, 422);
  // Sorted by name, so the ids come back as 3, 1, 2. The amount keeps its text, spaces and
  // exponent included, and omitted fields show their defaults.
  EXPECT_EQ(
      get("/api/v1/charges", clerk_).body,
      R"({"items":[)"
      R"({"active":true,"aggregate":false,"amount":"-5","company_id":"default","country":null,"id":"CHG-0003","kind":"fixed","name":"Korting","vat":"exempt"},)"
      R"({"active":true,"aggregate":false,"amount":"2.50","company_id":"default","country":null,"id":"CHG-0001","kind":"fixed","name":"Statiegeld","vat":"zero"},)"
      R"({"active":false,"aggregate":true,"amount":" 1.5e3 ","company_id":"default","country":"BE","id":"CHG-0002","kind":"percentage","name":"Verzending","vat":"reduced"}]})");
  EXPECT_EQ(get("/api/v1/charges?company_id=acme", clerk_).body, R"({"items":[]})");
}

TEST_F(ChargesTest, CreateNeverOverwritesAChargeStoredUnderTheDrawnId) {
  EXPECT_EQ(
      put("/api/v1/charges/CHG-0002", R"({"name":"Gekozen","amount":"9","vat":"zero"})", clerk_)
          .body,
      R"({"id":"CHG-0002","status":"updated"})");
  // CHG-0002 is already taken by the put above, so the two draws give 0001 and then 0003.
  EXPECT_EQ(create(kFee).body, R"({"id":"CHG-0001","status":"created"})");
  EXPECT_EQ(create(kFee).body, R"({"id":"CHG-0003","status":"created"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM charges WHERE id = 'CHG-0002' AND name = 'Gekozen' AND "
                  "amount = '9'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM charges"), 3);
}

TEST_F(ChargesTest, UpdateStoresUnderThePathIdAndAnswersTheIdUsed) {
  ASSERT_EQ(create(kFee).status, 200);
  // Replaces every field; what the body leaves out takes its default.
  EXPECT_EQ(
      put("/api/v1/charges/CHG-0001",
          R"({"id":"other","company_id":"x","name":"Nieuw","amount":"1","vat":"zero"})", clerk_)
          .body,
      R"({"id":"CHG-0001","status":"updated"})");
  // An unknown id is stored rather than refused, still answering "updated". The company comes from
  // the query; the company_id in the body above had no effect.
  EXPECT_EQ(put("/api/v1/charges/eigen?company_id=acme",
                R"({"name":"Eigen","amount":"1","vat":"zero","active":false})", clerk_)
                .body,
            R"({"id":"eigen","status":"updated"})");
  // A blank path id draws a new id, and the answer names it.
  EXPECT_EQ(put("/api/v1/charges/%20", kFee, clerk_).body,
            R"({"id":"CHG-0002","status":"updated"})");
  EXPECT_EQ(put("/api/v1/charges/x", R"({"name":"","amount":"1","vat":"zero"})", clerk_).body,
            error_body("error.charge.name_required"));
  EXPECT_EQ(
      get("/api/v1/charges", clerk_).body,
      R"({"items":[)"
      R"({"active":true,"aggregate":false,"amount":"1","company_id":"default","country":null,"id":"CHG-0001","kind":"fixed","name":"Nieuw","vat":"zero"},)"
      R"({"active":true,"aggregate":false,"amount":"0.25","company_id":"default","country":null,"id":"CHG-0002","kind":"fixed","name":"Verwijderingsbijdrage","vat":"standard"}]})");
  // The company in the query is trimmed before it is matched.
  EXPECT_EQ(
      get("/api/v1/charges?company_id=%20acme%20", clerk_).body,
      R"({"items":[{"active":false,"aggregate":false,"amount":"1","company_id":"acme","country":null,"id":"eigen","kind":"fixed","name":"Eigen","vat":"zero"}]})");
}

TEST_F(ChargesTest, DeleteLeavesCatalogueLinks) {
  ASSERT_EQ(create(kFee).status, 200);
  ASSERT_EQ(
      post(
          "/api/v1/catalog",
          R"({"kind":"product","description":"TV","unit_price":"300","vat":"standard","charge_ids":["CHG-0001"]})",
          clerk_)
          .status,
      200);
  EXPECT_EQ(del("/api/v1/charges/CHG-0001", clerk_).body,
            R"({"id":"CHG-0001","status":"deleted"})");
  // Deleting a charge that is already gone gives the same answer as the first delete, so a
  // repeated request does no harm.
  EXPECT_EQ(del("/api/v1/charges/CHG-0001", clerk_).body,
            R"({"id":"CHG-0001","status":"deleted"})");
  EXPECT_EQ(get("/api/v1/charges", clerk_).body, R"({"items":[]})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_item_charges WHERE charge_id = 'CHG-0001'"), 1);
}

}  // namespace
}  // namespace brevano::api
