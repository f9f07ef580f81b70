// The catalogue endpoints over HTTP against the real server and a fresh
// database: items with their three lists, ids drawn and chosen, the checks,
// and the CSV import and export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "json/writer.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// A fixture for tests that go through HTTP and then check the table itself. create(), import() and
// import_csv() send their request as the clerk, and stored() reads catalog_items straight through
// the pool, so a wrong write shows even when the answer looks right. The tests name exact ids such
// as ART-00001, so they count on a catalogue that is empty at the start.
class CatalogTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    start_signed_in();
  }
  // The query is appended as it stands, so the caller brings the "?" and any percent-encoding.
  // Without one the item lands in company "default", which is also what stored() reads by default.
  Answer create(std::string_view body, std::string_view query = "") {
    return post("/api/v1/catalog" + std::string(query), body, clerk_);
  }
  Answer import(std::string_view body, std::string_view query = "") {
    return post("/api/v1/catalog/import" + std::string(query), body, clerk_);
  }
  // An import of `csv` as the body's content.
  Answer import_csv(std::string_view csv) {
    // The object is left open here and closed when it is sent. In between, append_string writes
    // the CSV as a quoted JSON string, so line breaks and quotes in it arrive as data.
    std::string body = R"({"content":)";
    json::append_string(body, csv);
    return import(body + "}");
  }
  // "description|unit_price|vat|kind|unit" of each stored item, by id.
  std::string stored(std::string_view company = "default") {
    // COALESCE is needed because one NULL operand makes the whole || chain NULL, so an item
    // without a unit shows "-". The last field is price_includes_vat as 0 or 1:
    // "ART-00001=Koffie|2.50|reduced|product|-|0".
    auto rows = pool_->fetch_all(
        "SELECT id || '=' || description || '|' || unit_price || '|' || vat || '|' || kind || "
        "'|' || COALESCE(unit, '-') || '|' || price_includes_vat FROM catalog_items WHERE "
        "company_id = ?1 ORDER BY id",
        [](storage::Row& row) { return row.text_at(0); }, company);
    // An ASSERT cannot be used in a function that returns a value. A failed query therefore yields
    // "", and this check keeps a test that expects "" from passing on it.
    EXPECT_TRUE(rows);
    std::string out;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) out += row + ";";
    return out;
  }
};

// A valid body with no id, unit or lists. As a create it has its id drawn; as a change it clears
// whatever it leaves out.
constexpr std::string_view kCoffee =
    R"({"kind":"product","description":"Koffie","unit_price":"2.50","vat":"reduced"})";

TEST_F(CatalogTest, ItemsComeBackWithSortedTiersAndCharges) {
  // The tiers come back by min_qty, and of the two for 10 the last one, 85, wins; the price "abc"
  // is accepted unparsed. A component may be an object or an array read as item, quantity,
  // description, and it may name an item that does not exist. Components keep the order sent,
  // while charge ids are sorted and lose their duplicates.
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
  // The list gives each item in the same full form as the single read, so with one item the two
  // must agree byte for byte.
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
  // The cases share one database, so their order matters. A blank id counts as none and draws
  // ART-00002, and the next draw is ART-00003 because refused creates and the chosen id use up no
  // number. The description is checked before the price and before the duplicate id. A company_id
  // in the body is ignored: the last item still lands in "default".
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
  // A price sent as a JSON number is refused as a malformed body, not as an invalid price.
  EXPECT_EQ(create(R"({"kind":"product","description":"x","unit_price":12.5,"vat":"zero"})").status,
            422);
  // Ids and prices are kept exactly as sent, blanks and exponent included. The id " eigen " comes
  // first because a space sorts before "A".
  EXPECT_EQ(stored(),
            " eigen =Eigen|1e2|zero|product|-|0;ART-00001=Koffie|2.50|reduced|product|-|0;"
            "ART-00002=Thee| 7 |zero|product|-|0;ART-00003=Gratis|0|exempt|product|-|0;");
  // Each company has its own numbering: in "default" this item would have become ART-00004.
  EXPECT_EQ(create(kCoffee, "?company_id=%20acme").body,
            R"({"id":"ART-00001","status":"created"})");
}

TEST_F(CatalogTest, ReadChangeAndDeleteWorkOnThePathIdOfTheCompany) {
  // Unlike the import, create does not match on the description, so the same body twice makes two
  // items.
  ASSERT_EQ(create(kCoffee).status, 200);
  ASSERT_EQ(create(kCoffee).status, 200);
  // The id in the body names the other item on purpose: the path decides, and ART-00002 must stay
  // as it was.
  EXPECT_EQ(
      put("/api/v1/catalog/ART-00001",
          R"({"id":"ART-00002","kind":"service","description":"Latte","unit_price":"3","vat":"standard"})",
          clerk_)
          .body,
      R"({"id":"ART-00001","status":"updated"})");
  EXPECT_EQ(stored(),
            "ART-00001=Latte|3|standard|service|-|0;ART-00002=Koffie|2.50|reduced|product|-|0;");
  EXPECT_EQ(put("/api/v1/catalog/ART-00009", kCoffee, clerk_).body, error_body("error.not_found"));
  // The body is checked before the item is looked up, so a bad body sent to an unknown id gets the
  // description error.
  EXPECT_EQ(put("/api/v1/catalog/ART-00009",
                R"({"kind":"product","description":"","unit_price":"1","vat":"zero"})", clerk_)
                .body,
            error_body("error.catalog.description_required"));
  EXPECT_EQ(get("/api/v1/catalog/ART-00001?company_id=acme", clerk_).body,
            error_body("error.not_found"));
  EXPECT_EQ(del("/api/v1/catalog/ART-00001", clerk_).body,
            R"({"id":"ART-00001","status":"deleted"})");
  // Deleting an item that is already gone gives the same answer as the first time.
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
  // Collects the description values by plain text search; 15 is the length of the marker it looks
  // for. It stops at the next quote and would also pick up descriptions of components, so it suits
  // only items like these, with neither.
  const auto descriptions = [&](std::string_view query) {
    const auto body = get("/api/v1/catalog" + std::string(query), clerk_).body;
    std::string out;
    for (std::size_t at = 0; (at = body.find("\"description\":\"", at)) != std::string::npos;) {
      at += 15;
      out += body.substr(at, body.find('"', at) - at) + ";";
    }
    return out;
  };
  // The order is by byte value, so capitals come before "appel". A search of blanks only counts as
  // no search.
  EXPECT_EQ(descriptions(""), "Appel 100% sap;Peer;Zeep;appel;");
  EXPECT_EQ(descriptions("?search=%20%20"), "Appel 100% sap;Peer;Zeep;appel;");
  EXPECT_EQ(descriptions("?search=PPEL"), "Appel 100% sap;appel;");
  // The search text works as a LIKE pattern. "l%s" finds an "l" with an "s" somewhere after it,
  // though no description holds those three characters in a row, and "_" stands for one character.
  EXPECT_EQ(descriptions("?search=l%25s"), "Appel 100% sap;");
  EXPECT_EQ(descriptions("?search=P_er"), "Peer;");
  EXPECT_EQ(get("/api/v1/catalog?company_id=acme", clerk_).body, R"({"items":[]})");
}

TEST_F(CatalogTest, ImportCreatesUpdatesAndCountsRows) {
  // The delimiter here is a semicolon, the decimal comma is stored as a point, and a VAT of 9
  // becomes "reduced".
  EXPECT_EQ(import_csv("omschrijving;prijs;btw\nKoffie;2,50;9\n").body,
            R"({"created":1,"errors":[],"skipped":0,"updated":0})");
  EXPECT_EQ(stored(), "ART-00001=Koffie|2.50|reduced|product|-|0;");

  // Line numbers count records: the blank line takes none.
  EXPECT_EQ(import_csv("Naam,Prijs,Eenheid,Soort,Incl\r\n\r\n"
                       " koffie ,\"3,00\",kop,dienst,ja\n"
                       "Thee,abc\n"
                       "   ,1\n"
                       "Water,-5\n"
                       "Sap\n"
                       "\"Brood, bruin\",\"1.234,5\",,,\n"
                       "\" BROOD, bruin\",2\n")
                .body,
            R"({"created":1,"errors":["3","5","6"],"skipped":4,"updated":2})");
  // The header is record 1, so Thee is 3, Water 5 and Sap, which has no price, 6. Record 4 has a
  // blank description and is skipped without being listed, hence four skipped but three errors. "
  // koffie " matches Koffie without regard to case or outer blanks, and falls to "standard"
  // because this file has no VAT column. The last record updates the item that the one before it
  // created.
  EXPECT_EQ(stored(),
            "ART-00001=koffie|3.00|standard|service|kop|1;"
            "ART-00002=BROOD, bruin|2|standard|product|-|0;");

  // A header with no rows below it is a valid import of nothing.
  EXPECT_EQ(import_csv("omschrijving;prijs\n").body,
            R"({"created":0,"errors":[],"skipped":0,"updated":0})");
}

TEST_F(CatalogTest, ImportReplacesAMatchedItemWhole) {
  // The item starts with a unit, tiers, a component and a charge, none of which the file below
  // mentions, so anything that survived the update would show.
  ASSERT_EQ(create(R"({"kind":"service","description":"Koffie","unit":"kop","unit_price":"1",)"
                   R"("vat":"zero","tiers":[{"min_qty":2,"unit_price":"1"}],)"
                   R"("components":[{"item_id":"x","quantity":"1"}],"charge_ids":["c"]})")
                .status,
            200);
  // The 9 under "btw" would have given "reduced".
  EXPECT_EQ(import_csv("tarief,btw,description\n21,9,KOFFIE\n").body,
            R"({"created":0,"errors":[],"skipped":0,"updated":1})");
  // "tarief" is the price and the VAT column; "21" read as VAT is standard.
  EXPECT_EQ(get("/api/v1/catalog/ART-00001", clerk_).body,
            R"({"charge_ids":[],"company_id":"default","components":[],"description":"KOFFIE",)"
            R"("id":"ART-00001","kind":"product","price_includes_vat":false,"tiers":[],)"
            R"("unit":null,"unit_price":"21","vat":"standard"})");
}

TEST_F(CatalogTest, ImportRefusesWhatItCannotRead) {
  // The escapes sit in raw strings, so the server's JSON reader decodes them, not the compiler. A
  // lone byte order mark does not count as blank: it passes the emptiness check and fails on the
  // columns. With "," as delimiter, "omschrijving;prijs" is one cell and matches no column.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"content":" \n\t "})", error_body("error.catalog.import_empty")},
      {R"({"content":"prijs;btw\nx;1"})", error_body("error.catalog.import_no_columns")},
      {R"({"content":"omschrijving;btw\nx;1"})", error_body("error.catalog.import_no_columns")},
      // The delimiter comes from the empty first line: ",".
      {R"({"content":"\nomschrijving;prijs\nx;1"})", error_body("error.catalog.import_no_columns")},
      {R"({"content":"\uFEFF"})", error_body("error.catalog.import_no_columns")},
  };
  for (const auto& [body, answer] : cases) EXPECT_EQ(import(body).body, answer) << body;
  EXPECT_EQ(import(R"({"company_id":"x"})").status, 422);
  // An array body is read by position, company first and then content, so this one names a company
  // but lacks its content.
  EXPECT_EQ(import(R"(["x"])").status, 422);
  EXPECT_EQ(stored(), "");
}

TEST_F(CatalogTest, ImportTakesTheBodysCompanyFirst) {
  const std::string csv = R"("content":"omschrijving,prijs\nKoffie,1\n")";
  EXPECT_EQ(import("{" + csv + R"(,"company_id":"c1"})", "?company_id=c2").status, 200);
  // A blank company in the body still beats the query, and means "default" rather than c2.
  EXPECT_EQ(import("{" + csv + R"(,"company_id":"  "})", "?company_id=c2").status, 200);
  EXPECT_EQ(import("{" + csv + "}", "?company_id=%20c3").status, 200);
  // A null company leaves the choice to the query, so Thee becomes the second item of c3.
  EXPECT_EQ(import(R"([null,"omschrijving,prijs\nThee,1\n"])", "?company_id=c3").status, 200);
  EXPECT_EQ(stored("c1"), "ART-00001=Koffie|1|standard|product|-|0;");
  EXPECT_EQ(stored("c2"), "");
  EXPECT_EQ(stored("default"), "ART-00001=Koffie|1|standard|product|-|0;");
  EXPECT_EQ(stored("c3"),
            "ART-00001=Koffie|1|standard|product|-|0;ART-00002=Thee|1|standard|product|-|0;");
}

TEST_F(CatalogTest, ExportIsTheFileTheImportReadsBack) {
  const auto empty = download("/api/v1/catalog/export.csv");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.content_type, "text/csv; charset=utf-8");
  EXPECT_EQ(empty.disposition, "attachment; filename=\"catalogus.csv\"");
  EXPECT_EQ(empty.body, "kind,description,unit,unit_price,vat,price_includes_vat\n");

  // Each item tests one trait of the file: a comma, cells starting with "=" or "@", quotes, and
  // two names that differ only in case. The second literal needs the delimiter j because its text
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  for (
      const auto* item : {
          R"({"kind":"product","description":"Koffie, groot","unit_price":"2.50","vat":"reduced"})",
          R"j({"kind":"service","description":"=SUM(A1)","unit":"@uur","unit_price":"60","vat":"standard","price_includes_vat":true})j",
          R"({"kind":"product","description":"Zeg \"hoi\"","unit":"st","unit_price":"1e2","vat":"reverse"})",
          R"({"kind":"product","description":"appel","unit_price":"0","vat":"exempt"})",
          R"({"kind":"product","description":"Appel","unit_price":"0.5","vat":"zero"})",
      }) {
    ASSERT_EQ(create(item).status, 200) << item;
  }
  const auto file = download("/api/v1/catalog/export.csv?company_id=%20default%20");
  // Rows follow the description by byte value, so "=" comes before the letters. The apostrophe
  // keeps a spreadsheet from running the cell as a formula.
  EXPECT_EQ(file.body,
            "kind,description,unit,unit_price,vat,price_includes_vat\n"
            "service,'=SUM(A1),'@uur,60,standard,true\n"
            "product,Appel,,0.5,zero,false\n"
            "product,\"Koffie, groot\",,2.50,reduced,false\n"
            "product,\"Zeg \"\"hoi\"\"\",st,1e2,reverse,false\n"
            "product,appel,,0,exempt,false\n");
  // An unknown company gets the header alone, not an error.
  EXPECT_EQ(download("/api/v1/catalog/export.csv?company_id=nobody").body, empty.body);

  // Read back: every row updates its item, except the guarded description,
  // which no longer matches and makes a new item; "Appel" and "appel" share
  // a key, which names the later item of the list (ART-00004).
  EXPECT_EQ(import_csv(file.body).body, R"({"created":1,"errors":[],"skipped":0,"updated":4})");
  // ART-00004 is updated twice, first by the "Appel" row and then by the "appel" row, so it ends
  // as it began and ART-00005 is never touched. The new item keeps the apostrophe in its unit as
  // well.
  EXPECT_EQ(stored(),
            "ART-00001=Koffie, groot|2.50|reduced|product|-|0;"
            "ART-00002==SUM(A1)|60|standard|service|@uur|1;"
            "ART-00003=Zeg \"hoi\"|1e2|reverse|product|st|0;"
            "ART-00004=appel|0|exempt|product|-|0;"
            "ART-00005=Appel|0.5|zero|product|-|0;"
            "ART-00006='=SUM(A1)|60|standard|service|'@uur|1;");
}

TEST_F(CatalogTest, ExportAndCsvItemIdsAreHeavyTheImportIsNot) {
  // A fresh server with a budget of two heavy requests.
  server_->stop();
  server_.reset();
  start(false, 2);
  const auto token = login("clerk", "clerk-password");
  // Four imports are twice the budget, so a heavy import would be refused at the third. The file
  // has only a header, so ART-00001 still does not exist afterwards.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(post("/api/v1/catalog/import", R"({"content":"omschrijving,prijs\n"})", token).status,
              200);
  }
  EXPECT_EQ(get("/api/v1/catalog/ART-00001", token).status, 404);
  EXPECT_EQ(get("/api/v1/catalog/export.csv", token).status, 200);
  // An item id ending in .csv takes the second and last heavy request, even though the answer is
  // 404.
  EXPECT_EQ(get("/api/v1/catalog/item.csv", token).status, 404);
  EXPECT_EQ(get("/api/v1/catalog/export.csv", token).body, error_body("error.rate_limited"));
  // The DELETE is refused too, so the path counts whatever the method.
  EXPECT_EQ(del("/api/v1/catalog/item.csv", token).body, error_body("error.rate_limited"));
  // An ordinary read still gets its 404 after the heavy budget is spent.
  EXPECT_EQ(get("/api/v1/catalog/ART-00001", token).status, 404);
}

}  // namespace
}  // namespace brevano::api
