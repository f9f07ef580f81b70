// The relation endpoints over HTTP against the real server and a fresh
// database: ids drawn and chosen, search, change, delete and the company of
// a request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// The answer of GET /api/v1/relations/:id for a relation made of a name
// alone.
std::string bare_relation(std::string_view company, std::string_view id, std::string_view name) {
  // Spells out the defaults: country NL, language nl, segment "zakelijk", empty strings for the
  // address parts and null for the other optional fields. The arguments are inserted without JSON
  // escaping, so they must not hold quotes or backslashes.
  return R"({"city":"","commerce_nr":null,"company_id":")" + std::string(company) +
         R"(","contact":null,"country":"NL","default_discount_pct":null,"email":null,"iban":null,"id":")" +
         std::string(id) + R"(","lang":"nl","name":")" + std::string(name) +
         R"(","postal_code":"","segment":"zakelijk","sepa_mandate_date":null,"sepa_mandate_ref":null,"street":"","tax_ident":null,"telephone":null})";
}

// SetUp signs in the clerk, and the helpers pass that session along. A test that leaves `clerk_`
// out of a call therefore tests the request without a session.
class RelationsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    start_signed_in();
  }
  Answer create(std::string_view body, std::string_view query = "") {
    return post("/api/v1/relations" + std::string(query), body, clerk_);
  }
  // Joins the names in the order of the answer, each followed by ";", so one string comparison
  // checks both the matches and their order. An empty list gives "".
  std::string names(std::string_view query) {
    const auto answer = get("/api/v1/relations" + std::string(query), clerk_);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::string out;
    for (std::size_t at = 0; (at = answer.body.find("\"name\":\"", at)) != std::string::npos;) {
      // Eight is the length of the marker `"name":"`. The name runs to the next quote, so this
      // works for names without an escaped quote.
      at += 8;
      out += answer.body.substr(at, answer.body.find('"', at) - at) + ";";
    }
    return out;
  }
};

TEST_F(RelationsTest, CreateDrawsSixDigitIdsOrKeepsTheOneSent) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The cases share one counter and depend on their order. Choosing 000004 by hand does not move
  // the counter, so "Botsing" draws 000004 and fails. That number is spent all the same, and
  // "Vijfde" gets 000005. The chosen duplicate is a 409 and draws nothing.
  const std::vector<Case> cases = {
      {R"({"name":"Eerste"})", 200, R"({"id":"000001","status":"created"})"},
      {R"({"id":"  ","name":"Tweede"})", 200, R"({"id":"000002","status":"created"})"},
      // A refused name draws no number.
      {R"({"name":" \t"})", 400, R"({"error_key":"error.relation.name_required"})"},
      {R"({"id":" own ","name":"Eigen"})", 200, R"({"id":" own ","status":"created"})"},
      {R"({"id":"000001","name":"Dubbel"})", 409, R"({"error_key":"error.already_exists"})"},
      {R"({"name":"Derde","company_id":"elders"})", 200, R"({"id":"000003","status":"created"})"},
      {R"({"id":"000004","name":"Vooruit"})", 200, R"({"id":"000004","status":"created"})"},
      // The counter reaches an id chosen before: the store refuses the copy.
      {R"({"name":"Botsing"})", 500, R"({"error_key":"error.internal"})"},
      {R"({"name":"Vijfde"})", 200, R"({"id":"000005","status":"created"})"},
      {R"({"name":12})", 422, ""},
  };
  for (const auto& c : cases) {
    const auto answer = create(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    // An empty expected answer means that just the status is checked, as for the body that cannot
    // be decoded.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer) << c.body;
    }
  }
  EXPECT_EQ(get("/api/v1/relations/000001", clerk_).body,
            bare_relation("default", "000001", "Eerste"));
  EXPECT_EQ(get("/api/v1/relations/%20own%20", clerk_).body,
            bare_relation("default", " own ", "Eigen"));
  // "Derde" named the company "elders" in its body but was stored in the default company: the
  // company comes from the query, not from the body.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE company_id = 'elders'"), 0);
  // Another company counts on its own; its id may be blank-padded.
  EXPECT_EQ(create(R"({"name":"Ander"})", "?company_id=%20acme%20").body,
            R"({"id":"000001","status":"created"})");
  EXPECT_EQ(get("/api/v1/relations/000001?company_id=acme", clerk_).body,
            bare_relation("acme", "000001", "Ander"));
}

// The names are chosen so that each pattern has something to miss as well: two begin with
// "Bakker", one holds a literal "%" and one a literal "_".
TEST_F(RelationsTest, ListSearchesNameAndTaxIdentAsLikePatterns) {
  for (const auto* body :
       {R"({"name":"Bakkerij 100% Vers","tax_ident":"NL001234567B01"})",
        R"({"name":"appel en ei"})", R"({"name":"Zeeman's"})", R"({"name":"Bakker_x"})"}) {
    ASSERT_EQ(create(body).status, 200) << body;
  }
  ASSERT_EQ(create(R"({"name":"Elders"})", "?company_id=acme").status, 200);
  // Upper case sorts before lower case, so "Zeeman's" comes before "appel en ei", and "_" comes
  // before "i". Matching ignores case, and the search text is trimmed first. "r_j" finds
  // "Bakkerij" because "_" stands for the "i"; taken literally it would find nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Bakker_x;Bakkerij 100% Vers;Zeeman's;appel en ei;"},  // byte order
      {"?search=%20%20", "Bakker_x;Bakkerij 100% Vers;Zeeman's;appel en ei;"},
      {"?search=%20bakker%20", "Bakker_x;Bakkerij 100% Vers;"},
      {"?search=APPEL", "appel en ei;"},
      {"?search=1234567", "Bakkerij 100% Vers;"},
      // "%" and "_" in the text act as wildcards; the text is never SQL.
      {"?search=B%25Vers", "Bakkerij 100% Vers;"},
      {"?search=r_j", "Bakkerij 100% Vers;"},
      {"?search=n's", "Zeeman's;"},
      {"?search=')%20OR%201=1%20--", ""},
      {"?company_id=acme", "Elders;"},
      {"?company_id=nobody", ""},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(names(query), expected) << query;
  EXPECT_EQ(get("/api/v1/relations?company_id=nobody", clerk_).body, R"({"items":[]})");
  // The search key is given twice, which is refused as a bad request; neither value is picked.
  EXPECT_EQ(get("/api/v1/relations?search=a&search=b", clerk_).status, 400);
}

TEST_F(RelationsTest, ChangeRewritesEveryFieldOfThePathId) {
  // The e-mail, language and city are set here so that the change below has something to clear.
  ASSERT_EQ(create(R"({"name":"Klant","email":"a@b.nl","lang":"en","city":"Utrecht"})").status,
            200);
  ASSERT_EQ(create(R"({"name":"Ander"})").status, 200);
  // The body's id and company do not count; what it leaves out is cleared.
  EXPECT_EQ(
      put("/api/v1/relations/000001", R"({"id":"000002","company_id":"x","name":"Nieuw"})", clerk_)
          .body,
      R"({"id":"000001","status":"updated"})");
  // The e-mail is null, the language is back to nl and the city is empty, exactly as for a
  // relation made of a name alone.
  EXPECT_EQ(get("/api/v1/relations/000001", clerk_).body,
            bare_relation("default", "000001", "Nieuw"));
  // The change named 000002 in its body, so this relation would have been renamed if the body's id
  // counted.
  EXPECT_EQ(get("/api/v1/relations/000002", clerk_).body,
            bare_relation("default", "000002", "Ander"));

  EXPECT_EQ(put("/api/v1/relations/000009", R"({"name":"x"})", clerk_).body,
            error_body("error.not_found"));
  // The same missing id with an empty name gives the name error instead: the name is checked
  // before the relation is looked up.
  EXPECT_EQ(put("/api/v1/relations/000009", R"({"name":""})", clerk_).body,
            error_body("error.relation.name_required"));
  EXPECT_EQ(put("/api/v1/relations/000001?company_id=acme", R"({"name":"x"})", clerk_).status, 404);
  // Still the two created above, so a change of an unknown id does not create it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 2);
}

TEST_F(RelationsTest, DeleteRemovesOnlyTheRelation) {
  ASSERT_EQ(create(R"({"name":"Klant"})").status, 200);
  // Gives the relation a document, so that the delete has something that still refers to it.
  add_document("default", "d1", invoicing::DocKind::Invoice, std::nullopt);
  EXPECT_EQ(del("/api/v1/relations/000001", clerk_).body, R"({"id":"000001","status":"deleted"})");
  EXPECT_EQ(get("/api/v1/relations/000001", clerk_).body, error_body("error.not_found"));
  // The invoice keeps its relation id although that relation no longer exists. Code that reads
  // documents must cope with an id that leads nowhere.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE relation_id = '000001'"), 1);
  // An id that never existed gets the same answer as a real delete, so the answer does not tell
  // whether a row was removed.
  EXPECT_EQ(del("/api/v1/relations/nope", clerk_).body, R"({"id":"nope","status":"deleted"})");
}

TEST_F(RelationsTest, NeedsASession) {
  EXPECT_EQ(get("/api/v1/relations").status, 401);
  EXPECT_EQ(post("/api/v1/relations", R"({"name":"x"})").status, 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 0);
}

}  // namespace
}  // namespace brevano::api
