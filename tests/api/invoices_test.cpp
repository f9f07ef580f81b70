// The document endpoints over HTTP: create, update, preview, list, detail,
// delete, finalise and the kind switches, against the real server and a
// fresh database.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/invoices/finalize.hpp"
#include "api_fixture.hpp"
#include "relations/relation.hpp"
#include "storage/ledger_bookings.hpp"
#include "storage/payments.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::error_body;
using testing::kLine;

// Builds document bodies as JSON text, sends them to the document endpoints and checks both the
// answers and the rows left in the database. The fixture stores the same relation for two
// companies and starts a single-user server, so requests need no session; a separate fixture
// covers signed-in use. Most tests create a draft first and use its id for what follows. Direct
// SQL puts rows into states the endpoints would refuse or not reach, and the column and counter
// helpers read the result back. The last two tests run requests from several threads at once.
std::string document(std::string_view extra = "", std::string_view lines = kLine,
                     std::string_view issue_date = "2024-12-31") {
  std::string body = R"({"relation_id":"000001","issue_date":")" + std::string(issue_date) +
                     R"(","lines":[)" + std::string(lines) + "]";
  // `extra` is raw JSON members without a leading comma, put after the lines. For example
  // `"notes":"n"` ends the body with `],"notes":"n"}`.
  if (!extra.empty()) body += "," + std::string(extra);
  return body + "}";
}

class InvoicesTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A document refers to its relation within its own company, so both companies used below need
    // one with this id.
    for (const char* company : {"default", "acme"}) add_relation(company, "000001");
    start(/*single_user=*/true);
  }

  // Creates a document; its id ("" when refused).
  std::string create(std::string_view body, std::string_view query = "") {
    // The answer must match the pattern as a whole: an id of 32 lower-case hex digits and the
    // status "created". A mismatch is recorded as a failure and gives "", so the calling test runs
    // on with an empty id.
    const auto answer = post("/api/v1/invoices" + std::string(query), body);
    std::smatch m;
    EXPECT_EQ(answer.status, 200) << answer.body;
    if (!std::regex_match(answer.body, m,
                          std::regex(R"re(\{"id":"([0-9a-f]{32})","status":"created"\})re"))) {
      ADD_FAILURE() << answer.body;
      return "";
    }
    return m[1];
  }
  // Sends an empty body; `query` needs its own "?".
  Answer finalize(std::string_view id, std::string_view query = "") {
    return post("/api/v1/invoices/" + std::string(id) + "/finalize" + std::string(query), "");
  }
  std::string column(std::string_view id, std::string_view name) {
    auto value = pool_->fetch_one(
        "SELECT COALESCE(" + std::string(name) + ", '<null>') FROM invoices WHERE id = ?1",
        [](storage::Row& row) { return row.text_at(0); }, id);
    return value.value_or("<none>");
  }
  // MAX over no rows is NULL, which becomes 0 for a sequence not yet used. The query does not
  // filter by company, so it gives the highest value among all companies.
  std::int64_t counter(std::string_view name) {
    return count("SELECT COALESCE(MAX(current), 0) FROM sequences WHERE name = '" +
                 std::string(name) + "'");
  }
};

TEST_F(InvoicesTest, CreatedDraftIsShownWithItsTotalsAndNothingPaid) {
  // Of these members only `notes` is taken over. The id, number, status and company in the body
  // are ignored, as the detail below shows.
  const auto id = create(
      document(R"("id":"mine","number":"X-1","status":"paid","company_id":"other","notes":"n")"));
  // One line of 1 x 100.00 at the standard 21% gives 21.00 VAT and 121.00 gross. Nothing is paid,
  // so the open amount equals the gross.
  EXPECT_EQ(
      get("/api/v1/invoices/" + id).body,
      R"({"invoice":{"company_id":"default","currency":"EUR","discount_pct":null,"due_date":null,)"
      R"("id":")" +
          id +
          R"(","issue_date":"2024-12-31","kind":"invoice","lines":[{"catalog_item_id":null,)"
          R"("description":"Advies","discount_pct":null,"line_nr":1,"line_type":"item",)"
          R"("quantity":"1","unit":null,"unit_price":"100.00","vat":"standard"}],"notes":"n",)"
          R"("number":null,"oss_country":null,"prices_include_vat":false,"reference":null,)"
          R"("relation_id":"000001","source_id":null,"status":"draft"},"open":"121.00","paid":"0",)"
          R"("payments":[],"totals":{"by_treatment":[{"net":"100.00","treatment":"standard",)"
          R"("vat":"21.00"}],"gross":"121.00","net":"100.00","vat":"21.00"}})");
}

TEST_F(InvoicesTest, CompanyComesFromTheTrimmedQueryOrIsDefault) {
  struct Case {
    std::string query;
    std::string company;
  };
  // An empty or blank company counts as absent, blanks around a name are trimmed, and unknown keys
  // such as `x` do not matter.
  const Case cases[] = {{"", "default"},
                        {"?company_id=", "default"},
                        {"?company_id=%20", "default"},
                        {"?company_id=%20acme%20", "acme"},
                        {"?x=1&company_id=acme", "acme"}};
  for (const auto& c : cases) {
    const auto id = create(document(), c.query);
    EXPECT_EQ(column(id, "company_id"), c.company) << c.query;
  }
}

TEST_F(InvoicesTest, CreateAndUpdateRefuseContentThatDoesNotCompute) {
  struct Case {
    std::string body;
    std::string key;
  };
  // Left open on purpose: each case appends its own quantity, price and discount, then the closing
  // brace.
  const std::string item = R"({"line_nr":1,"description":"x","vat":"standard",)";
  // A decimal comma is refused for quantity and price, a discount may not be 101, and a relation
  // of blanks counts as none.
  const Case cases[] = {
      {R"({"relation_id":"  ","issue_date":"2025-01-01","lines":[)" + std::string(kLine) + "]}",
       "error.invoice.no_relation"},
      {document("", ""), "error.invoice.no_lines"},
      {document(R"("discount_pct":"101")"), "error.invoice.invalid_discount"},
      {document("", item + R"("quantity":"12,50","unit_price":"1"})"),
       "error.invoice.invalid_quantity"},
      {document("", item + R"("quantity":"1","unit_price":"12,50"})"),
       "error.invoice.invalid_price"},
      {document("", item + R"("quantity":"1","unit_price":"1","discount_pct":"x"})"),
       "error.invoice.invalid_discount"},
      // Exactly a little over 0.005: refused, where rounding to 28 decimals
      // first would have made the net 0.00.
      {document("", item + R"("quantity":"0.5","unit_price":"0.0100000000000000000000000001"})"),
       "error.invoice.invalid_quantity"},
  };
  // A valid draft, so that the refused updates below can only be due to their content.
  const auto draft = create(document());
  // Each body goes through both create and update, which must give the same status and key.
  for (const auto& c : cases) {
    const auto created = post("/api/v1/invoices", c.body);
    EXPECT_EQ(created.status, 400) << c.body;
    EXPECT_EQ(created.body, error_body(c.key));
    const auto updated = put("/api/v1/invoices/" + draft, c.body);
    EXPECT_EQ(updated.status, 400) << c.body;
    EXPECT_EQ(updated.body, error_body(c.key));
  }
  // The one row is the draft made above; no refused create left anything behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
}

TEST_F(InvoicesTest, ExponentQuantityIsReadAsItsValueAndKeptAsWritten) {
  // 1e2 is 100, times 2 makes 200, and the zero rate adds nothing. The stored quantity keeps the
  // text "1e2".
  const auto id = create(document(
      "", R"({"line_nr":1,"description":"x","quantity":"1e2","unit_price":"2","vat":"zero"})"));
  const auto detail = get("/api/v1/invoices/" + id).body;
  EXPECT_NE(detail.find(R"("quantity":"1e2")"), std::string::npos) << detail;
  EXPECT_NE(detail.find(R"("gross":"200")"), std::string::npos) << detail;
}

TEST_F(InvoicesTest, MissingRelationIsRefusedByTheStore) {
  // The body passes the content checks, and the failure comes when it is stored. That is why this
  // is a 500 with the general key and not a 400 like the cases above.
  const auto answer =
      post("/api/v1/invoices", R"({"relation_id":"999999","issue_date":"2025-01-01",)"
                               R"("lines":[)" +
                                   std::string(kLine) + "]}");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, error_body("error.internal"));
}

TEST_F(InvoicesTest, KindSwitchesTurnOffQuotesAndOrdersOnlyWithExactFalse) {
  EXPECT_EQ(get("/api/v1/doc-kinds").body, R"({"orders":true,"quotes":true})");
  set("default", "enable_quotes", "false");
  set("default", "enable_orders", "false");
  // The company acme has no values of its own yet, so it takes over those of the default company.
  EXPECT_EQ(get("/api/v1/doc-kinds?company_id=acme").body, R"({"orders":false,"quotes":false})");
  // The switches also act on create, not just on what the kinds endpoint reports.
  for (const char* kind : {"quote", "order"}) {
    const auto answer = post("/api/v1/invoices?company_id=acme",
                             document(R"("kind":")" + std::string(kind) + "\""));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, error_body("error.invoice.kind_disabled"));
  }
  // Invoices and credit notes have no switch and can be created while both others are off.
  for (const char* kind : {"invoice", "credit_note"}) {
    create(document(R"("kind":")" + std::string(kind) + "\""), "?company_id=acme");
  }
  // The company's own value wins; only the exact text "false" switches off.
  set("acme", "enable_quotes", "true");
  set("acme", "enable_orders", "False");
  // "False" with a capital is not the exact text, so orders are on for acme even though the
  // default company has them off.
  EXPECT_EQ(get("/api/v1/doc-kinds?company_id=acme").body, R"({"orders":true,"quotes":true})");
  create(document(R"("kind":"quote")"), "?company_id=acme");
  set("acme", "enable_orders", " false");
  // A leading blank also makes the text differ from "false": the value is compared without
  // trimming.
  create(document(R"("kind":"order")"), "?company_id=acme");

  // An update may change a draft's kind whatever the switches say.
  const auto id = create(document());
  EXPECT_EQ(put("/api/v1/invoices/" + id, document(R"("kind":"quote")")).body,
            R"({"id":")" + id + R"(","status":"updated"})");
  EXPECT_EQ(column(id, "kind"), "quote");
}

TEST_F(InvoicesTest, PreviewTotalsAnUnsavedDocument) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // With VAT included, 100.00 / 1.21 rounds to 82.64 net and leaves 17.36 VAT. For Germany, 100.00
  // less 10% is 90.00, and 19% of that is 17.10, together 107.10. Without lines the totals are a
  // plain "0".
  const Case cases[] = {
      {"{}", 200, R"({"totals":{"by_treatment":[],"gross":"0","net":"0","vat":"0"}})"},
      {"[]", 200, R"({"totals":{"by_treatment":[],"gross":"0","net":"0","vat":"0"}})"},
      {R"({"prices_include_vat":true,"lines":[)" + std::string(kLine) + "]}", 200,
       R"({"totals":{"by_treatment":[{"net":"82.64","treatment":"standard","vat":"17.36"}],)"
       R"("gross":"100.00","net":"82.64","vat":"17.36"}})"},
      {R"({"oss_country":"DE","discount_pct":"10","lines":[)" + std::string(kLine) + "]}", 200,
       R"({"totals":{"by_treatment":[{"net":"90.00","treatment":"standard","vat":"17.10"}],)"
       R"("gross":"107.10","net":"90.00","vat":"17.10"}})"},
      {R"({"lines":[{"line_nr":1,"description":"x","quantity":"x","unit_price":"1","vat":"zero"}]})",
       400, error_body("error.invoice.invalid_quantity")},
  };
  for (const auto& c : cases) {
    const auto answer = post("/api/v1/invoices/preview", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // A missing field is refused while the body is decoded, hence 422; a quantity that is present
  // but no number gets through to the calculation and gives 400.
  const auto missing = post("/api/v1/invoices/preview",
                            R"({"lines":[{"description":"x","quantity":"1","unit_price":"1",)"
                            R"("vat":"zero"}]})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_NE(missing.body.find("missing field `line_nr`"), std::string::npos) << missing.body;
  // None of the previews, accepted or refused, stored a document.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

TEST_F(InvoicesTest, FinalisingNumbersPerKindAndIssueYear) {
  struct Case {
    std::string kind;
    std::string number;
  };
  set("default", "enable_quotes", "false");  // finalising ignores the switches
  // Creating a quote is refused while the switch is off, so it goes back on for the creations
  // below. The update changes this key for whichever companies have it.
  exec("UPDATE settings SET value = 'true' WHERE key = 'enable_quotes'");
  // Each kind counts separately: the second invoice gets 0002 although three other documents are
  // finalised in between. The year is that of the issue date, 2024-12-31.
  const Case cases[] = {{"invoice", "2024-0001"},
                        {"quote", "OFF-2024-0001"},
                        {"order", "ORD-2024-0001"},
                        {"credit_note", "CN-2024-0001"},
                        {"invoice", "2024-0002"}};
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    ids.push_back(create(document(R"("kind":")" + c.kind + "\"")));
  }
  set("default", "enable_quotes", "false");
  // Finalises in the order of creation, so ids[i] belongs to cases[i]. Another order would hand
  // the two invoice numbers out the other way round.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto answer = finalize(ids[i]);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"id":")" + ids[i] + R"(","number":")" + cases[i].number +
                               R"(","status":"finalized"})");
    EXPECT_EQ(column(ids[i], "status"), "sent");
  }
  // The sequence name holds kind and year; for credit notes it is "credit-2024", not the kind's
  // own name "credit_note".
  EXPECT_EQ(counter("invoice-2024"), 2);
  EXPECT_EQ(counter("credit-2024"), 1);
  // Single-user mode has no signed-in user, so the audit row is expected with a NULL user_id. The
  // number goes into `detail`, the document's id into `entity_id`.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'finalize' AND entity = "
                  "'invoice' AND user_id IS NULL AND detail = '2024-0001' AND entity_id = '" +
                  ids[0] + "'"),
            1);
  // Another company counts from 1 on its own.
  const auto other = create(document(), "?company_id=acme");
  // The default company already holds 2024-0001, so numbers are unique per company and not across
  // them.
  EXPECT_EQ(finalize(other, "?company_id=acme").body,
            R"({"id":")" + other + R"(","number":"2024-0001","status":"finalized"})");
}

TEST_F(InvoicesTest, FinalisingAgainAnswersTheSameNumberAndChangesNothing) {
  const auto id = create(document());
  const auto first = finalize(id);
  // Moves the status on from "sent", so that a second finalisation which set it again would be
  // noticed.
  exec("UPDATE invoices SET status = 'paid'");
  const auto second = finalize(id);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(column(id, "status"), "paid");
  EXPECT_EQ(counter("invoice-2024"), 1);
  // The repeated call draws no number and leaves the status alone, but it is still logged: two
  // calls, two rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'finalize'"), 2);
}

TEST_F(InvoicesTest, FinalisingDecidesOnTheNumberNotTheStatus) {
  const auto numbered_draft = create(document());
  // A state made by SQL: the number is there while the status is still draft. Finalising answers
  // that number and does not touch the status.
  exec("UPDATE invoices SET number = '2024-0042' WHERE id = '" + numbered_draft + "'");
  EXPECT_EQ(finalize(numbered_draft).body,
            R"({"id":")" + numbered_draft + R"(","number":"2024-0042","status":"finalized"})");
  EXPECT_EQ(column(numbered_draft, "status"), "draft");

  const auto cancelled = create(document());
  exec("UPDATE invoices SET status = 'cancelled' WHERE id = '" + cancelled + "'");
  EXPECT_EQ(finalize(cancelled).status, 200);
  // The first number of the sequence: the 2024-0042 written by hand above did not move the
  // counter. Lacking a number, the cancelled document is finalised like a draft and becomes
  // "sent".
  EXPECT_EQ(column(cancelled, "number"), "2024-0001");
  EXPECT_EQ(column(cancelled, "status"), "sent");
}

TEST_F(InvoicesTest, FinalisingRefusalsDrawNoNumber) {
  const auto id = create(document());
  // Done by SQL because create and update both refuse a document without lines.
  exec("DELETE FROM invoice_lines");
  EXPECT_EQ(finalize(id).body, error_body("error.invoice.no_lines"));
  EXPECT_EQ(counter("invoice-2024"), 0);
  // The update puts a line back. The finalisation after it gets 0001, which shows that the refused
  // attempt left no gap in the numbering.
  ASSERT_EQ(put("/api/v1/invoices/" + id, document()).status, 200);
  EXPECT_EQ(finalize(id).status, 200);
  EXPECT_EQ(column(id, "number"), "2024-0001");

  // An unknown id and an existing document asked for under another company get the same 404.
  for (const std::string& path :
       std::vector<std::string>{"/api/v1/invoices/nope/finalize",
                                "/api/v1/invoices/" + id + "/finalize?company_id=acme"}) {
    const auto answer = post(path, "");
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, error_body("error.not_found"));
  }
  // One row, for the single finalisation that succeeded; refusals are not logged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 1);
}

TEST_F(InvoicesTest, OnlyDraftsCanBeUpdatedOrDeleted) {
  const auto id = create(document());
  ASSERT_EQ(finalize(id).status, 200);
  const auto updated = put("/api/v1/invoices/" + id, document(R"("notes":"late")"));
  EXPECT_EQ(updated.status, 400);
  EXPECT_EQ(updated.body, error_body("error.invoice.not_draft"));
  const auto deleted = del("/api/v1/invoices/" + id);
  EXPECT_EQ(deleted.status, 400);
  EXPECT_EQ(deleted.body, error_body("error.invoice.not_draft"));
  // The refused update changed nothing: its note was not stored, and the line is still there after
  // the refused delete.
  EXPECT_EQ(column(id, "notes"), "<null>");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines"), 1);

  // The document is finalised by now, yet under another company the answer is 404 and not the 400
  // for a non-draft, so the company is settled first.
  for (const auto& answer :
       {put("/api/v1/invoices/" + id + "?company_id=acme", document()),
        del("/api/v1/invoices/" + id + "?company_id=acme"), get("/api/v1/invoices/nope"),
        get("/api/v1/invoices/" + id + "?company_id=acme")}) {
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, error_body("error.not_found"));
  }
}

TEST_F(InvoicesTest, UpdateReplacesTheContentButNeverStatusOrNumber) {
  const std::string two = std::string(kLine) + "," +
                          R"({"line_nr":2,"line_type":"text","description":"Noot",)"
                          R"("quantity":"0","unit_price":"0","vat":"standard"})";
  const auto id = create(document("", two));
  // Gives the draft a number without changing its status, so the update below is still allowed and
  // would show if it cleared the number.
  exec("UPDATE invoices SET number = '2024-0042'");
  EXPECT_EQ(put("/api/v1/invoices/" + id,
                document(R"("status":"paid","number":"X","id":"other","notes":"changed")"))
                .body,
            R"({"id":")" + id + R"(","status":"updated"})");
  EXPECT_EQ(column(id, "status"), "draft");
  EXPECT_EQ(column(id, "number"), "2024-0042");
  EXPECT_EQ(column(id, "notes"), "changed");
  // The draft had two lines and the update brought one, so lines are replaced as a set and not
  // merged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines"), 1);
}

TEST_F(InvoicesTest, DeletingADraftRemovesItsLinesAndNothingElse) {
  const auto id = create(document());
  // This reference points to the document by id. It must outlive the delete, as the count below
  // checks.
  exec(
      "INSERT INTO external_refs (company_id, entity_type, external_ref, entity_id, created_at) "
      "VALUES ('default', 'document', 'shop-1', '" +
      id + "', '2025-01-01T00:00:00Z')");
  EXPECT_EQ(del("/api/v1/invoices/" + id).body, R"({"id":")" + id + R"(","status":"deleted"})");
  // Neither count can be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices") + count("SELECT COUNT(*) FROM invoice_lines"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs"), 1);
  EXPECT_EQ(del("/api/v1/invoices/" + id).status, 404);
}

TEST_F(InvoicesTest, ListFiltersByKindAndStatus) {
  std::vector<std::string> ids;  // created in this order: newest last
  for (const char* kind : {"invoice", "quote", "credit_note", "invoice"}) {
    ids.push_back(create(document(R"("kind":")" + std::string(kind) + "\"")));
  }
  // Distinct creation times, so that "newest first" is observable.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The dates run from 2025-01-01 to 2025-01-04 by index. The zero is part of the text, so this
    // works for at most nine documents.
    exec("UPDATE invoices SET created_at = '2025-01-0" + std::to_string(i + 1) +
         " 10:00:00' WHERE id = '" + ids[i] + "'");
  }
  exec("UPDATE invoices SET status = 'paid' WHERE id = '" + ids[0] + "'");
  exec("UPDATE invoices SET status = 'accepted' WHERE id = '" + ids[1] + "'");
  // Collects the ids in the order of the answer. The quote directly before `id` in the pattern
  // keeps keys such as "relation_id" and "source_id" from matching.
  const auto listed = [&](std::string_view query) {
    const auto body = get("/api/v1/invoices" + std::string(query)).body;
    std::vector<std::string> found;
    const std::regex id_re(R"re("id":"([0-9a-f]{32})")re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), id_re);
         it != std::sregex_iterator(); ++it) {
      found.push_back((*it)[1]);
    }
    return found;
  };
  using Ids = std::vector<std::string>;
  struct Case {
    std::string query;
    Ids ids;
  };
  // Blanks are trimmed, then the spelling must be exact. An unknown kind such as "Quote" falls
  // back to invoices, whereas an unknown status sets no filter. That also holds for "accepted",
  // although ids[1] has it stored.
  const Case cases[] = {
      {"", {ids[3], ids[2], ids[1], ids[0]}},
      {"?kind=&status=", {ids[3], ids[2], ids[1], ids[0]}},
      {"?kind=quote", {ids[1]}},
      {"?kind=%20credit_note%20", {ids[2]}},
      {"?kind=invoice", {ids[3], ids[0]}},
      {"?kind=Quote", {ids[3], ids[0]}},
      {"?status=%20paid%20", {ids[0]}},
      {"?status=draft&kind=invoice", {ids[3]}},
      {"?status=Paid", {ids[3], ids[2], ids[1], ids[0]}},
      {"?status=accepted", {ids[3], ids[2], ids[1], ids[0]}},
      {"?company_id=acme", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.ids) << c.query;
  EXPECT_EQ(get("/api/v1/invoices?company_id=acme").body, R"({"items":[]})");
}

TEST_F(InvoicesTest, DocumentsWhoseAmountsDoNotComputeAreShownWithoutTotals) {
  const auto id = create(document());
  // Written by SQL, as the endpoints refuse a quantity that is not a number.
  exec("UPDATE invoice_lines SET quantity = 'veel'");
  const auto list = get("/api/v1/invoices");
  EXPECT_EQ(list.status, 200);
  // One document that cannot be calculated does not fail the whole list; its totals are null
  // instead.
  EXPECT_NE(list.body.find(R"("totals":null)"), std::string::npos) << list.body;
  const auto detail = get("/api/v1/invoices/" + id);
  EXPECT_EQ(detail.status, 200);
  // Without totals there is no gross to subtract payments from, so the open amount is "0".
  EXPECT_NE(detail.body.find(R"("open":"0","paid":"0")"), std::string::npos) << detail.body;
  EXPECT_NE(detail.body.find(R"("totals":null)"), std::string::npos) << detail.body;
}

TEST_F(InvoicesTest, DetailShowsPaymentsOpenAmountAndLedgerBooking) {
  const auto id = create(document());
  ASSERT_EQ(finalize(id).status, 200);
  // Recorded before the payment of 2025-01-15, although its date is later, so the order by payment
  // date can be told from the order of recording.
  ASSERT_TRUE(
      storage::record_payment(*pool_, "default", id, "25.5", "2025-02-01", "bank", std::nullopt));
  ASSERT_TRUE(storage::record_payment(*pool_, "default", id, "50", "2025-01-15", "manual",
                                      std::string_view("deel")));
  auto body = get("/api/v1/invoices/" + id).body;
  // Without a booking the key is left out altogether, not set to null.
  EXPECT_EQ(body.find(R"("ledger")"), std::string::npos) << body;
  // 25.5 + 50 = 75.5 paid, and 121.00 - 75.5 = 45.50 open. The paid sum keeps the digits of the
  // payments; the open amount has the two decimals of the gross.
  EXPECT_NE(body.find(R"("open":"45.50","paid":"75.5","payments":[{"amount":"50","id":")"),
            std::string::npos)
      << body;
  // A pattern and not a fixed text, because the payment ids are not known beforehand.
  EXPECT_TRUE(std::regex_search(
      body, std::regex(R"re("method":"manual","paid_on":"2025-01-15","reference":"deel"\},)re"
                       R"re(\{"amount":"25.5","id":"[0-9a-f]{32}","method":"bank",)re"
                       R"re("paid_on":"2025-02-01","reference":null\}\],"totals")re")))
      << body;

  ASSERT_TRUE(
      storage::record_payment(*pool_, "default", id, "100", "2025-03-01", "bank", std::nullopt));
  ASSERT_TRUE(storage::upsert_ledger_booking(*pool_, "default", id, "KB-7", "2024-0001"));
  body = get("/api/v1/invoices/" + id).body;
  // The further 100 makes 175.5 paid, and 121.00 - 175.5 = -54.50. An overpayment shows as a
  // negative open amount and is not cut off at zero.
  EXPECT_NE(body.find(R"("ledger":{"booking_ref":"KB-7","document_number":"2024-0001"},)"
                      R"("open":"-54.50","paid":"175.5")"),
            std::string::npos)
      << body;
}

TEST_F(InvoicesTest, RoutesOfTheGroup) {
  // Fixed paths beat the capture; known paths with other methods get 405.
  EXPECT_EQ(get("/api/v1/invoices/preview").status, 405);
  // The path matches a document with id "abc", but POST is not one of its methods, so the answer
  // is 405 and not 404.
  EXPECT_EQ(post("/api/v1/invoices/abc", "{}").status, 405);
  httplib::Client client("127.0.0.1", server_->port());
  EXPECT_EQ(client.Patch("/api/v1/invoices/abc", "{}", "application/json")->status, 405);
  // The query is refused before the body is read.
  const auto twice = put("/api/v1/invoices/abc?company_id=a&company_id=b", document());
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `company_id`");
  const auto list = get("/api/v1/invoices?status=a&status=b");
  EXPECT_EQ(list.body, "Failed to deserialize query string: duplicate field `status`");
  // Three ways to fail before the content is checked: well-formed JSON lacking a required field
  // gives 422, broken JSON 400 and another content type 415.
  EXPECT_EQ(post("/api/v1/invoices", R"({"issue_date":"2025-01-01","lines":[]})").status, 422);
  EXPECT_EQ(post("/api/v1/invoices", R"({"relation_id":"1",)").status, 400);
  EXPECT_EQ(request("POST", "/api/v1/invoices", std::nullopt, document(), "text/plain").status,
            415);
}

TEST_F(InvoicesTest, OnlyFinalDocumentsPassTheFinalisedCheck) {
  const auto draft = create(document());
  // Calls the check directly with the server's state, without HTTP, so the exact domain error can
  // be compared.
  EXPECT_EQ(require_finalized(*state_, "default", draft).error(),
            core::DomainError::validation("error.payment.not_finalized"));
  EXPECT_EQ(require_finalized(*state_, "acme", draft).error(),
            core::DomainError::not_found("Invoice", draft));
  const auto quote = create(document(R"("kind":"quote")"));
  ASSERT_EQ(finalize(quote).status, 200);
  // Changes the draft as well, but only the quote is looked at from here on. A cancelled document
  // still passes because it has its number.
  exec("UPDATE invoices SET status = 'cancelled'");
  const auto passed = require_finalized(*state_, "default", quote);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->number, "OFF-2024-0001");
}

// Has no set-up of its own, because the other fixture starts a single-user server and this test
// needs one with sign-in.
class InvoicesSessionTest : public ApiTest {};

TEST_F(InvoicesSessionTest, EveryRouteNeedsASession) {
  start_signed_in();
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/v1/invoices"},
                                                        {"POST", "/api/v1/invoices/preview"},
                                                        {"GET", "/api/v1/invoices/x"},
                                                        {"POST", "/api/v1/invoices/x/finalize"},
                                                        {"GET", "/api/v1/doc-kinds"}}) {
    // The id "x" does not exist, yet the answer is 401: the session is checked before the document
    // is looked up.
    EXPECT_EQ(request(method, path, std::nullopt, "{}").status, 401) << path;
  }
  // The same path works with the clerk's session, so the refusals above come from the missing
  // session alone.
  EXPECT_EQ(get("/api/v1/doc-kinds", clerk_).status, 200);
}

TEST_F(InvoicesTest, ConcurrentFinalisationsGiveOneNumber) {
  const auto id = create(document());
  // Sized in advance: each thread writes to its own element, and the vector must not grow while
  // they hold references into it.
  std::vector<Answer> answers(10);
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back([&, id] { answer = finalize(id); });
  }
  // The answers may be read only after all threads have been joined.
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.body, R"({"id":")" + id + R"(","number":"2024-0001","status":"finalized"})");
  }
  // Ten calls and one number drawn. Without this check, numbers drawn and then dropped would go
  // unnoticed.
  EXPECT_EQ(counter("invoice-2024"), 1);
}

TEST_F(InvoicesTest, AnUpdateRacingAFinalisationNeverWipesTheNumber) {
  // Which request comes first is left to chance, so several rounds give different orders a chance
  // to occur.
  for (int round = 0; round < 5; ++round) {
    const auto id = create(document());
    Answer finalized;
    std::vector<Answer> updates(4);
    std::vector<std::thread> threads;
    for (auto& update : updates) {
      // `update` refers to a vector element and stays valid after the loop step; the id is copied
      // into each thread.
      threads.emplace_back(
          [&, id] { update = put("/api/v1/invoices/" + id, document(R"("notes":"edit")")); });
    }
    threads.emplace_back([&, id] { finalized = finalize(id); });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(finalized.status, 200) << finalized.body;
    EXPECT_EQ(column(id, "status"), "sent");
    // Had an update cleared the number, the column would read "<null>", which does not occur in
    // the answer.
    EXPECT_NE(finalized.body.find(column(id, "number")), std::string::npos);
    for (const auto& update : updates) {
      // Both outcomes are right: an update that came before the finalisation succeeds, and one
      // that came after it is refused as no longer a draft.
      EXPECT_TRUE(update.status == 200 || update.body == error_body("error.invoice.not_draft"))
          << update.body;
    }
  }
  // One number for each of the five rounds, none drawn twice.
  EXPECT_EQ(counter("invoice-2024"), 5);
}

}  // namespace
}  // namespace brevano::api
