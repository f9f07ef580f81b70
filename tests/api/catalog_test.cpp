// The catalogue endpoints over HTTP against the real server and a fresh
// database: items with their three lists, ids drawn and chosen, the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::error_body;

class CatalogTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    start_signed_in();
  }
  Answer create(std::string_view body, std::string_view query = "") {
    return post("/api/v1/catalog" + std::string(query), body, clerk_);
  }
  // "description|unit_price|vat|kind|unit" of each stored item, by id.
  std::string stored(std::string_view company = "default") {
    auto rows = pool_->fetch_all(
        "SELECT id || '=' || description || '|' || unit_price || '|' || vat || '|' || kind || "
        "'|' || COALESCE(unit, '-') || '|' || price_includes_vat FROM catalog_items WHERE "
        "company_id = ?1 ORDER BY id",
        [](storage::Row& row) { return row.text_at(0); }, company);
    EXPECT_TRUE(rows);
    std::string out;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) out += row + ";";
    return out;
  }
};

constexpr std::string_view kCoffee =
    R"({"kind":"product","description":"Koffie","unit_price":"2.50","vat":"reduced"})";

TEST_F(CatalogTest, ItemsComeBackWithSortedTiersAndCharges) {
  const auto created = create(
      R"({"kind":"service","description":"Advies","unit":"uur","unit_price":"95.00","vat":"standard",)"
      R"("price_includes_vat":true,"tiers":[{"min_qty":10,"unit_price":"90"},{"min_qty":5,"unit_price":"abc"},)"
      R"({"min_qty":10,"unit_price":"85"}],"components":[{"item_id":"nope","quantity":"2"},["b","1","x"]],)"
      R"("charge_ids":["b","a","b"]})");
  EXPECT_EQ(created.body, R"({"id":"ART-00001","status":"created"})");
  EXPECT_EQ(
      get("/api/v1/catalog/ART-00001", clerk_).body,
      R"({"charge_ids":["a","b"],"company_id":"default","components":[)"
      R"({"description":"","item_id":"nope","quantity":"2"},{"description":"x","item_id":"b","quantity":"1"}],)"
      R"("description":"Advies","id":"ART-00001","kind":"service","price_includes_vat":true,)"
      R"("tiers":[{"min_qty":5,"unit_price":"abc"},{"min_qty":10,"unit_price":"85"}],)"
      R"("unit":"uur","unit_price":"95.00","vat":"standard"})");
  EXPECT_EQ(get("/api/v1/catalog", clerk_).body,
            R"({"items":[)" + get("/api/v1/catalog/ART-00001", clerk_).body + "]}");
  // A change without the lists clears them.
  EXPECT_EQ(put("/api/v1/catalog/ART-00001", kCoffee, clerk_).body,
            R"({"id":"ART-00001","status":"updated"})");
  EXPECT_EQ(get("/api/v1/catalog/ART-00001", clerk_).body,
            R"({"charge_ids":[],"company_id":"default","components":[],"description":"Koffie",)"
            R"("id":"ART-00001","kind":"product","price_includes_vat":false,"tiers":[],)"
            R"("unit":null,"unit_price":"2.50","vat":"reduced"})");
}

TEST_F(CatalogTest, CreateChecksThenDrawsOrKeepsTheId) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {std::string(kCoffee), R"({"id":"ART-00001","status":"created"})"},
      {R"({"id":" ","kind":"product","description":"Thee","unit_price":" 7 ","vat":"zero"})",
       R"({"id":"ART-00002","status":"created"})"},
      {R"({"kind":"product","description":"  ","unit_price":"x","vat":"zero"})",
       error_body("error.catalog.description_required")},
      {R"({"id":"ART-00001","kind":"product","description":" ","unit_price":"1","vat":"zero"})",
       error_body("error.catalog.description_required")},
      {R"({"kind":"product","description":"x","unit_price":"-0.01","vat":"zero"})",
       error_body("error.catalog.invalid_price")},
      {R"({"kind":"product","description":"x","unit_price":"","vat":"zero"})",
       error_body("error.catalog.invalid_price")},
      {R"({"kind":"product","description":"x","unit_price":"abc","vat":"zero"})",
       error_body("error.catalog.invalid_price")},
      {R"({"id":"ART-00001","kind":"product","description":"x","unit_price":"1","vat":"zero"})",
       error_body("error.already_exists")},
      {R"({"id":" eigen ","kind":"product","description":"Eigen","unit_price":"1e2","vat":"zero"})",
       R"({"id":" eigen ","status":"created"})"},
      {R"({"kind":"product","description":"Gratis","unit_price":"0","vat":"exempt","company_id":"x"})",
       R"({"id":"ART-00003","status":"created"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(create(c.body).body, c.answer) << c.body;
  EXPECT_EQ(create(R"({"kind":"product","description":"x","unit_price":12.5,"vat":"zero"})").status,
            422);
  EXPECT_EQ(stored(),
            " eigen =Eigen|1e2|zero|product|-|0;ART-00001=Koffie|2.50|reduced|product|-|0;"
            "ART-00002=Thee| 7 |zero|product|-|0;ART-00003=Gratis|0|exempt|product|-|0;");
  EXPECT_EQ(create(kCoffee, "?company_id=%20acme").body,
            R"({"id":"ART-00001","status":"created"})");
}

TEST_F(CatalogTest, ReadChangeAndDeleteWorkOnThePathIdOfTheCompany) {
  ASSERT_EQ(create(kCoffee).status, 200);
  ASSERT_EQ(create(kCoffee).status, 200);
  EXPECT_EQ(
      put("/api/v1/catalog/ART-00001",
          R"({"id":"ART-00002","kind":"service","description":"Latte","unit_price":"3","vat":"standard"})",
          clerk_)
          .body,
      R"({"id":"ART-00001","status":"updated"})");
  EXPECT_EQ(stored(),
            "ART-00001=Latte|3|standard|service|-|0;ART-00002=Koffie|2.50|reduced|product|-|0;");
  EXPECT_EQ(put("/api/v1/catalog/ART-00009", kCoffee, clerk_).body, error_body("error.not_found"));
  EXPECT_EQ(put("/api/v1/catalog/ART-00009",
                R"({"kind":"product","description":"","unit_price":"1","vat":"zero"})", clerk_)
                .body,
            error_body("error.catalog.description_required"));
  EXPECT_EQ(get("/api/v1/catalog/ART-00001?company_id=acme", clerk_).body,
            error_body("error.not_found"));
  EXPECT_EQ(del("/api/v1/catalog/ART-00001", clerk_).body,
            R"({"id":"ART-00001","status":"deleted"})");
  EXPECT_EQ(del("/api/v1/catalog/ART-00001", clerk_).body,
            R"({"id":"ART-00001","status":"deleted"})");
  EXPECT_EQ(get("/api/v1/catalog/ART-00001", clerk_).status, 404);
  EXPECT_EQ(stored(), "ART-00002=Koffie|2.50|reduced|product|-|0;");
}

TEST_F(CatalogTest, ListSearchesDescriptions) {
  for (const auto* description : {"Zeep", "appel", "Appel 100% sap", "Peer"}) {
    ASSERT_EQ(create(R"({"kind":"product","description":")" + std::string(description) +
                     R"(","unit_price":"1","vat":"zero"})")
                  .status,
              200);
  }
  const auto descriptions = [&](std::string_view query) {
    const auto body = get("/api/v1/catalog" + std::string(query), clerk_).body;
    std::string out;
    for (std::size_t at = 0; (at = body.find("\"description\":\"", at)) != std::string::npos;) {
      at += 15;
      out += body.substr(at, body.find('"', at) - at) + ";";
    }
    return out;
  };
  EXPECT_EQ(descriptions(""), "Appel 100% sap;Peer;Zeep;appel;");
  EXPECT_EQ(descriptions("?search=%20%20"), "Appel 100% sap;Peer;Zeep;appel;");
  EXPECT_EQ(descriptions("?search=PPEL"), "Appel 100% sap;appel;");
  EXPECT_EQ(descriptions("?search=l%25s"), "Appel 100% sap;");
  EXPECT_EQ(descriptions("?search=P_er"), "Peer;");
  EXPECT_EQ(get("/api/v1/catalog?company_id=acme", clerk_).body, R"({"items":[]})");
}

}  // namespace
}  // namespace brevano::api
