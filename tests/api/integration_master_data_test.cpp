// Customers and catalogue items pushed over HTTP with a key made through the
// API-keys endpoint: made once per reference, replaced whole by every later
// push, refused when blank or when their record is gone, and made once when
// first pushes of one reference come at the same time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_item.hpp"
#include "integration_fixture.hpp"
#include "storage/catalog.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::error_body;
using testing::IntegrationTest;

// Sends relations and catalogue items through the fixture's push(), which adds the key of "acme",
// and checks both the answer text and the rows behind it. The two endpoints follow one pattern:
// the trimmed reference leads to a stored record, which is created on the first push and
// overwritten afterwards. Ids come from a separate series for each kind of record, so tests can
// name them in advance. Some tests change or delete rows directly with SQL between pushes to see
// what the next push makes of them.
constexpr std::string_view kRelations = "/api/v1/integration/relations";
constexpr std::string_view kCatalog = "/api/v1/integration/catalog";

// Builds the whole expected answer, members in the order the server writes them. Nothing is
// escaped, so the reference must hold no quotes or backslashes; pass it trimmed, as the server
// returns it.
std::string pushed(bool created, std::string_view reference, std::string_view id) {
  return std::string(R"({"created":)") + (created ? "true" : "false") + R"(,"external_ref":")" +
         std::string(reference) + R"(","id":")" + std::string(id) + "\"}";
}

TEST_F(IntegrationTest, ARelationIsMadeOnceAndThenReplaced) {
  // The company_id in the body has no effect: the row lands in "acme", the company of the key. The
  // blanks around the reference are dropped, which is why the later push of "K-1" finds this
  // record.
  const auto first = push(kRelations, R"({"external_ref":" K-1 ","name":" Bakkerij ",
      "email":"b@example.com","contact":"Els","telephone":"010","street":"Dorpsstraat 1",
      "postal_code":"1234 AB","city":"Delft","country":"BE","vat":"BE0123","iban":"BE68",
      "segment":"horeca","company_id":"default"})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, pushed(true, "K-1", "000001"));
  // Every field as sent (the name with its blanks), in the key's company.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE company_id = 'acme' AND id = '000001' AND "
                  "name = ' Bakkerij ' AND email = 'b@example.com' AND contact = 'Els' AND "
                  "telephone = '010' AND street = 'Dorpsstraat 1' AND postal_code = '1234 AB' AND "
                  "city = 'Delft' AND country = 'BE' AND tax_ident = 'BE0123' AND iban = 'BE68' "
                  "AND segment = 'horeca' AND lang = 'nl'"),
            1);

  // What only the relations API can set is lost on the next push, and so is
  // every field the push leaves out.
  exec(
      "UPDATE relations SET lang = 'en', commerce_nr = '123', sepa_mandate_ref = 'M1', "
      "sepa_mandate_date = '2025-01-01', default_discount_pct = '5' WHERE id = '000001'");
  const auto again = push(kRelations, R"({"external_ref":"K-1","name":"Bakkerij Jansen"})");
  EXPECT_EQ(again.body, pushed(false, "K-1", "000001"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1);
  // Fields left out do not all become NULL: street, postal code and city become empty texts, while
  // country, segment and language return to their defaults.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE name = 'Bakkerij Jansen' AND email IS "
                  "NULL AND contact IS NULL AND telephone IS NULL AND street = '' AND "
                  "postal_code = '' AND city = '' AND country = 'NL' AND tax_ident IS NULL AND "
                  "iban IS NULL AND segment = 'zakelijk' AND lang = 'nl' AND commerce_nr IS NULL "
                  "AND sepa_mandate_ref IS NULL AND sepa_mandate_date IS NULL AND "
                  "default_discount_pct IS NULL"),
            1);

  // A present but empty country is kept empty.
  push(kRelations, R"({"external_ref":"K-1","name":"B","country":""})");
  // Only an absent country becomes 'NL'; an empty one counts as sent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE country = ''"), 1);

  // Another reference is another relation.
  EXPECT_EQ(push(kRelations, R"({"external_ref":"K-2","name":"Slager"})").body,
            pushed(true, "K-2", "000002"));
}

TEST_F(IntegrationTest, ACatalogueItemIsMadeOnceAndThenReplaced) {
  const auto first = push(kCatalog, R"({"external_ref":" P-1 ","description":" Koffie ",
      "kind":"service","unit":"kop","unit_price":"2.50","vat":"reduced",
      "price_includes_vat":true})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, pushed(true, "P-1", "ART-00001"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_items WHERE company_id = 'acme' AND id = "
                  "'ART-00001' AND kind = 'service' AND description = ' Koffie ' AND unit = 'kop' "
                  "AND unit_price = '2.50' AND vat = 'reduced' AND price_includes_vat = 1"),
            1);

  // Tiers and components set through the catalogue are lost on the next
  // push, and so is every field the push leaves out.
  storage::SqliteCatalogRepository repository(*pool_);
  auto item = repository.get("acme", "ART-00001");
  // Two checks in one: the first that the read succeeded, the second that it found an item. Both
  // must hold before the item is changed below.
  ASSERT_TRUE(item && *item);
  (*item)->tiers = {{10, "2.00"}};
  (*item)->components = {{"ART-00001", "1", "zelf"}};
  // Stores a tier and a component first, so that the zero counts after the next push show a
  // removal and not tables that were empty all along.
  ASSERT_TRUE(repository.update(**item));
  const auto again = push(kCatalog, R"({"external_ref":"P-1","description":"Thee"})");
  EXPECT_EQ(again.body, pushed(false, "P-1", "ART-00001"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_items WHERE kind = 'product' AND description = "
                  "'Thee' AND unit IS NULL AND unit_price = '0' AND vat = 'standard' AND "
                  "price_includes_vat = 0"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_tiers"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_components"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_items"), 1);

  // Only the exact word "service" makes a service.
  struct Kind {
    // The sent value is a piece of JSON with its own quotes, so that null can be sent bare.
    std::string sent, stored;
  };
  // Each round pushes to the same reference, so the one item is rewritten and a count of 1 means
  // it now has the expected kind. An unknown kind is not refused but stored as a product.
  for (const auto& [sent, stored] : std::vector<Kind>{{R"("service")", "service"},
                                                      {R"("Service")", "product"},
                                                      {R"(" service")", "product"},
                                                      {R"("product")", "product"},
                                                      {"null", "product"}}) {
    SCOPED_TRACE(sent);
    ASSERT_EQ(
        push(kCatalog, R"({"external_ref":"P-1","description":"x","kind":)" + sent + "}").status,
        200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_items WHERE kind = '" + stored + "'"), 1);
  }
}

TEST_F(IntegrationTest, RefusedPushes) {
  struct Case {
    std::string name;
    std::string_view path;
    std::string body;
    int status;
    std::string answer;
  };
  // Status 422 means the JSON was read but does not fit the body type; 400 covers both the
  // endpoint's own rules and the null vat, which is reported as a parse error. Columns count from
  // 1: the capitalised vat is reported at 56, where its closing quote stands, but the null at 47,
  // its first letter. Where both texts are blank the reference is reported, so the order of the
  // checks is part of what is tested.
  const std::vector<Case> cases = {
      {"relation: blank reference, tested first", kRelations, R"({"external_ref":" ","name":" "})",
       400, error_body("error.integration.external_ref_required")},
      {"relation: blank name", kRelations, R"({"external_ref":"K-1","name":"  "})", 400,
       error_body("error.integration.name_required")},
      {"relation: no reference", kRelations, R"({"name":"x"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `external_ref` "
       "at line 1 column 12"},
      {"relation: array too short", kRelations, R"(["K-1"])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
       "struct RelationBody with 12 elements at line 1 column 7"},
      {"item: blank reference, tested first", kCatalog, R"({"external_ref":"","description":""})",
       400, error_body("error.integration.external_ref_required")},
      {"item: blank description", kCatalog, R"({"external_ref":"P-1","description":" "})", 400,
       error_body("error.catalog.description_required")},
      {"item: negative price", kCatalog,
       R"({"external_ref":"P-1","description":"x","unit_price":"-1"})", 400,
       error_body("error.catalog.invalid_price")},
      {"item: price no number", kCatalog,
       R"({"external_ref":"P-1","description":"x","unit_price":"gratis"})", 400,
       error_body("error.catalog.invalid_price")},
      {"item: vat in capitals", kCatalog,
       R"({"external_ref":"P-1","description":"x","vat":"Standard"})", 422,
       "Failed to deserialize the JSON body into the target type: vat: unknown variant "
       "`Standard`, expected one of `standard`, `reduced`, `zero`, `exempt`, `reverse` at line 1 "
       "column 56"},
      {"item: vat null", kCatalog, R"({"external_ref":"P-1","description":"x","vat":null})", 400,
       "Failed to parse the request body as JSON: vat: expected value at line 1 column 47"},
      {"item: array too short", kCatalog, R"(["P-1"])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
       "struct CatalogBody with 7 elements at line 1 column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = push(c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_items"), 0);
  // No reference is kept for a refused push, so a corrected one still counts as the first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs"), 0);
}

TEST_F(IntegrationTest, ADeletedRecordStaysGoneForItsReference) {
  ASSERT_EQ(push(kRelations, R"({"external_ref":"K-1","name":"x"})").status, 200);
  ASSERT_EQ(push(kCatalog, R"({"external_ref":"P-1","description":"x"})").status, 200);
  // Deletes the records directly and leaves their references, which then point at nothing.
  exec("DELETE FROM relations");
  exec("DELETE FROM catalog_items");
  for (const auto& [path, body] : std::vector<std::pair<std::string_view, std::string>>{
           {kRelations, R"({"external_ref":"K-1","name":"x"})"},
           {kCatalog, R"({"external_ref":"P-1","description":"x"})"}}) {
    const auto answer = push(path, body);
    // The push neither makes the record anew nor reports success. This differs from
    // import_external_sale, which answers a known order with its stored id even when the document
    // is gone.
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, error_body("error.not_found")) << path;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_items"), 0);
}

TEST_F(IntegrationTest, SimultaneousFirstPushesMakeOneRecord) {
  // The last member is the id the next new reference must get once the ten pushes are done.
  for (const auto& [path, body, next] :
       std::vector<std::tuple<std::string_view, std::string, std::string>>{
           {kRelations, R"({"external_ref":"K-9","name":"x"})", "000002"},
           {kCatalog, R"({"external_ref":"P-9","description":"x"})", "ART-00002"}}) {
    SCOPED_TRACE(path);
    std::vector<Answer> answers(10);
    std::vector<std::thread> pushers;
    // Each thread fills its own element of a vector that no longer grows. Path and body are copied
    // into the lambda by name because structured bindings cannot be captured directly before
    // C++20.
    for (auto& answer : answers)
      pushers.emplace_back([&, p = path, b = body] { answer = push(p, b); });
    for (auto& pusher : pushers) pusher.join();
    int created = 0;
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.status, 200) << answer.body;
      // Uses text(), which returns a copy. Two pointers from field() would both lead into the one
      // value it keeps per thread, and the second call would overwrite the first.
      EXPECT_EQ(text(answer, "id"), text(answers.front(), "id"));
      // Adds 1 for an answer that says it created the record and 0 otherwise; the nine other
      // pushes must find the record already there.
      created += answer.body.find(R"("created":true)") != std::string::npos;
    }
    EXPECT_EQ(created, 1);
    // One id drawn: the next reference gets the second.
    const std::string other = std::string(body).replace(body.find("-9"), 2, "-10");
    // The reference changes from "-9" to "-10" in a copy of the body. Had a losing push also used
    // up a number, this id would come out higher, such as "000003" instead of "000002".
    EXPECT_EQ(text(push(path, other), "id"), next);
  }
  // Two of each: the record all ten pushes shared and the one made by the push after them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_items"), 2);
}

}  // namespace
}  // namespace brevano::api
