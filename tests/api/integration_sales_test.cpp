// The integration API over HTTP with a key made through the API-keys
// endpoint: the key check and its one refusal, sales with their payment,
// repeats and e-mail, an order turned into an invoice, and simultaneous
// first pushes of one sale.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "integration_fixture.hpp"
#include "support/over_long_amounts.hpp"
#include "support/smtp_server.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::error_body;
using testing::IntegrationTest;

// One expected text for the whole table of bad headers. Comparing complete bodies against it shows
// that an answer does not tell an unknown key id from a wrong secret or a revoked key.
const std::string kRefused = error_body("error.integration.unauthorized");

// Document numbers start with the current year, so expected numbers are built from today's local
// date and not written out, as in year() + "-0001".
std::string year() {
  return std::to_string(core::today_local().year());
}

// A sale of one line of 100.00 at the standard rate (gross 121.00) to a new
// customer "Jan", with `extra` members added.
std::string sale(std::string_view reference, std::string_view extra = "") {
  // The text is pasted together without escaping. `extra` lands between the closing bracket of the
  // lines and the final brace, so it has to begin with a comma: R"(,"paid":true)" gives
  // ...}],"paid":true}.
  return R"({"external_ref":")" + std::string(reference) +
         R"(","customer":{"name":"Jan","email":"jan@example.com"},)" +
         R"("lines":[{"description":"Boek","unit_price":"100.00"}])" + std::string(extra) + "}";
}

// The status object as the sales endpoints write it.
std::string status_json(std::string_view reference, std::string_view id, std::string_view kind,
                        std::string_view number, std::string_view open, std::string_view paid,
                        std::string_view status, std::string_view total) {
  // A document without a number has a JSON null there, not the string "null", so the quotes are
  // added here for real numbers and left out for that one word.
  const std::string quoted_number =
      number == "null" ? std::string("null") : "\"" + std::string(number) + "\"";
  // Tests compare this with the whole body, so member order and the exact spelling of amounts
  // count: an unpaid sale shows "0" as paid, while a fully paid one shows "0.00" as open.
  return R"({"external_ref":")" + std::string(reference) + R"(","id":")" + std::string(id) +
         R"(","kind":")" + std::string(kind) + R"(","number":)" + quoted_number + R"(,"open":")" +
         std::string(open) + R"(","paid":")" + std::string(paid) + R"(","status":")" +
         std::string(status) + R"(","total":")" + std::string(total) + "\"}";
}

TEST_F(IntegrationTest, EveryRefusalIsTheSameAnswer) {
  // A key is "qvd_" (4 characters), a key id of 32, an underscore at index 36 and the secret from
  // index 37 on. The cases below take it apart and rebuild it along these borders.
  const std::string key_id = key_.substr(4, 32);
  const std::string secret = key_.substr(37);
  // This key is well formed and belongs to the same company, so its revocation is the one thing
  // left to refuse it. The delete is asserted because a key that stayed live would make its case
  // meaningless.
  const auto revoked = make_key("acme");
  ASSERT_EQ(del("/api/v1/api-keys/" + revoked.substr(4, 32) + "?company_id=acme", admin_).status,
            200);
  std::string wrong = key_;
  // Flips the last character to one that surely differs: a final '0' becomes '1', anything else
  // becomes '0'. Length and key id stay right, so the secret itself has to be compared to notice.
  wrong.back() = wrong.back() == '0' ? '1' : '0';

  struct Case {
    std::string name;
    // Optional, because a request without the header and one with an empty header are separate
    // cases.
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"no header", std::nullopt},
      {"empty header", ""},
      {"scheme in lower case", "bearer " + key_},
      {"tab after the scheme", "Bearer\t" + key_},
      {"token without a scheme", key_},
      {"token without qvd_", "Bearer " + key_.substr(4)},
      {"only the prefix", "Bearer qvd_"},
      {"key id without a secret", "Bearer qvd_" + key_id},
      {"empty key id", "Bearer qvd__" + secret},
      {"unknown key id", "Bearer qvd_" + std::string(32, 'a') + "_" + secret},
      {"wrong secret", "Bearer " + wrong},
      {"revoked key", "Bearer " + revoked},
      {"byte above 0x7E", "Bearer " + key_ + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the string held by `cases`, which outlives the requests; it stays empty
    // for the case that sends no header.
    std::optional<std::string_view> header;
    if (c.authorization) header = *c.authorization;
    // Each of the 13 headers is tried on four requests, 52 answers in all, covering reads and
    // writes of both the sales and the pos routes.
    for (const auto& [method, path, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/api/v1/integration/sales", sale("S-1", R"(,"paid":true)")},
             {"GET", "/api/v1/integration/sales/S-1", ""},
             {"GET", "/api/v1/integration/pos/batch?register=1", ""},
             // Checked before the body is read: broken JSON is no hint.
             {"POST", "/api/v1/integration/pos/close", "{broken"},
         }) {
      const auto answer = call_as(header, method, path, body);
      EXPECT_EQ(answer.status, 401) << path;
      EXPECT_EQ(answer.body, kRefused) << path;
      EXPECT_EQ(answer.content_type, "application/json") << path;
    }
  }
  // The sale posted above is complete and asks for payment, so it would have left an invoice if
  // one of the headers had got through.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  // A refused key is not marked as used, also when its secret was right.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys WHERE last_used_at IS NOT NULL AND "
                  "last_used_at <> ''"),
            0);
}

TEST_F(IntegrationTest, AValidKeyPassesWithItsOwnCompany) {
  // Spaces between the scheme and the token, and after it, are trimmed.
  const auto answer = call_as("Bearer    " + key_ + "   ", "GET",
                              "/api/v1/integration/pos/batch?register=1&company_id=default");
  EXPECT_EQ(answer.status, 200) << answer.body;
  // In the pattern each underscore stands for one character and the percent sign for an optional
  // fraction of a second. The row is found under 'acme' although the request named another
  // company.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys WHERE company_id = 'acme' AND last_used_at LIKE "
                  "'____-__-__T__:__:__%+00:00'"),
            1);

  // The key's company, whatever company the request names.
  ASSERT_EQ(call("POST", "/api/v1/integration/sales?company_id=default",
                 sale("S-1", R"(,"company_id":"default")"))
                .status,
            200);
  // The two counts belong together: the first shows that the sale was stored for the key's
  // company, the second that neither the query nor the body member moved it or made a copy
  // elsewhere.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE company_id = 'acme'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE company_id <> 'acme'"), 0);

  // A path under the integration prefix that no route takes is not checked:
  // it goes to the static files like any unrouted path.
  EXPECT_EQ(call_as(std::nullopt, "GET", "/api/v1/integration/unknown").status, 404);
}

TEST_F(IntegrationTest, AKeyNeverReachesAnotherCompanysSale) {
  ASSERT_EQ(call("POST", "/api/v1/integration/sales", sale("S-1")).status, 200);
  // A valid key of a second company: it passes the key check, so what follows tests the lookup of
  // the sale and not the refusal of the key.
  const auto other = bearer(make_key("other"));
  for (const auto* path :
       {"/api/v1/integration/sales/S-1", "/api/v1/integration/sales/S-1?company_id=acme"}) {
    const auto answer = call_as(other, "GET", path);
    EXPECT_EQ(answer.status, 404) << path;
    // The same text as for a reference that does not exist, so the answer does not give away that
    // another company has this sale.
    EXPECT_EQ(answer.body, error_body("error.not_found")) << path;
  }
  const auto invoice = call_as(other, "POST", "/api/v1/integration/sales/S-1/invoice", "{}");
  EXPECT_EQ(invoice.status, 404) << invoice.body;
  // The other company pushing the same reference makes its own sale.
  const auto own = call_as(other, "POST", "/api/v1/integration/sales", sale("S-1"));
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE company_id = 'other'"), 1);
  // The first company already used number 0001 for its own S-1. Getting 0001 again here shows that
  // each company counts its own numbers.
  EXPECT_EQ(text(own, "number"), year() + "-0001");
}

TEST_F(IntegrationTest, APaidSaleAndItsRepeat) {
  const auto first = call("POST", "/api/v1/integration/sales", sale("S-100", R"(,"paid":true)"));
  ASSERT_EQ(first.status, 200) << first.body;
  // The id is not known beforehand, so it is taken from the answer, put into the expected body and
  // used to find the rows.
  const auto id = text(first, "id");
  EXPECT_EQ(first.body, status_json("S-100", id, "invoice", year() + "-0001", "0.00", "121.00",
                                    "paid", "121.00"));
  // The payment covers the gross total, 100.00 plus 21.00 VAT, is dated today and carries the
  // sale's external reference as its own.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM payments WHERE company_id = 'acme' AND invoice_id = '" + id +
            "' AND amount = '121.00' AND method = 'external' AND reference = 'S-100' "
            "AND paid_on = '" +
            core::today_local().to_string() + "'"),
      1);
  // The customer became a relation of the key's company.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE company_id = 'acme' AND name = 'Jan' AND "
                  "email = 'jan@example.com' AND country = 'NL' AND segment = 'zakelijk'"),
            1);

  // The same sale again, its reference padded and its lines gone: the same
  // answer, and nothing new.
  const auto again = call("POST", "/api/v1/integration/sales",
                          R"({"external_ref":"  S-100  ","customer":{},"lines":[],"paid":true})");
  // As a new sale this body would be refused for its empty lines. That it succeeds shows that the
  // reference is trimmed and looked up before customer and lines are judged.
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);

  // Its status through the GET, by the padded reference as well.
  const auto status = call("GET", "/api/v1/integration/sales/%20S-100%20");
  // %20 decodes to a space, so the path holds the same padded reference as the body above and
  // needs the same trimming.
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, first.body);
  EXPECT_EQ(call("GET", "/api/v1/integration/sales/S-999").body, error_body("error.not_found"));
}

TEST_F(IntegrationTest, WhatASaleAsksFor) {
  struct Case {
    std::string name, extra;
    std::string kind, number, status, paid;
  };
  // The cases share one database and build on each other. The draft draws no number, so the second
  // case gets 0001; the order counts in its own ORD- series, so the invoice after it continues
  // with 0003. Moving, adding or removing a case shifts the numbers expected after it.
  const std::vector<Case> cases = {
      {"draft only", R"(,"finalize":false)", "invoice", "null", "draft", "0"},
      {"finalised", "", "invoice", year() + "-0001", "sent", "0"},
      {"paid without finalize", R"(,"finalize":false,"paid":true)", "invoice", year() + "-0002",
       "paid", "121.00"},
      {"an order is never paid", R"(,"kind":"order","paid":true)", "order",
       "ORD-" + year() + "-0001", "sent", "0"},
      {"other kinds are invoices", R"(,"kind":"Order")", "invoice", year() + "-0003", "sent", "0"},
      {"a quote is an invoice", R"(,"kind":"quote")", "invoice", year() + "-0004", "sent", "0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh reference, W-1, W-2 and so on; a reused one would be answered with
    // the earlier document.
    const auto reference = "W-" + std::to_string(++n);
    const auto answer = call("POST", "/api/v1/integration/sales", sale(reference, c.extra));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The table leaves out the open amount because it follows from the paid one: nothing paid
    // leaves the gross 121.00 open, also on a draft.
    const std::string open = c.paid == "0" ? "121.00" : "0.00";
    EXPECT_EQ(answer.body, status_json(reference, text(answer, "id"), c.kind, c.number, open,
                                       c.paid, c.status, "121.00"));
  }
}

TEST_F(IntegrationTest, TheSaleDocument) {
  // Created beforehand so that the relation id in the request has something to match. The request
  // also gives a different name and a customer reference, to show that the id wins over both.
  add_relation("acme", "000042", "Bestaand BV");
  const auto answer = call("POST", "/api/v1/integration/sales", R"({
      "external_ref":"S-7","reference":"PO 12","issue_date":"2025-02-30","due_date":"2025-04-01",
      "prices_include_vat":true,
      "customer":{"relation_id":"000042","external_ref":"C-1","name":"Genegeerd"},
      "lines":[{"description":"Kop"},
               {"line_type":"text","description":"Notitie"},
               {"description":"Thee","quantity":"3","unit":"st","unit_price":"2.00",
                "vat":"reduced","discount_pct":"10"}]})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto id = text(answer, "id");
  // An impossible issue date dates the sale today; the existing relation is
  // used and the customer's reference is not stored.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM invoices WHERE id = '" + id +
            "' AND relation_id = '000042' AND issue_date = '" + core::today_local().to_string() +
            "' AND due_date = '2025-04-01' AND reference = 'PO 12' AND currency = 'EUR' AND "
            "prices_include_vat = 1"),
      1);
  // The one relation is the one added at the start; the name in the request did not create a
  // second.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs WHERE entity_type = 'relation'"), 0);
  // Each branch is tied to one line number, so a count of three means that all lines were stored
  // in the order sent. The first line gave just a description and therefore shows the defaults: an
  // item, quantity 1, price 0, standard VAT and no unit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = '" + id +
                  "' AND ((line_nr = 1 AND line_type = 'item' AND quantity = '1' AND "
                  "unit_price = '0' AND vat = 'standard' AND unit IS NULL) OR (line_nr = 2 AND "
                  "line_type = 'text') OR (line_nr = 3 AND quantity = '3' AND unit = 'st' AND "
                  "unit_price = '2.00' AND vat = 'reduced' AND discount_pct = '10'))"),
            3);

  // A known customer reference finds its relation; a new one with a name
  // makes one and maps it.
  ASSERT_EQ(
      call(
          "POST", "/api/v1/integration/sales",
          R"({"external_ref":"S-8","customer":{"relation_id":"  ","external_ref":" C-2 ","name":"Nieuw"},"lines":[{"description":"x"}]})")
          .status,
      200);
  // This request has no name, and without a known reference that is refused as a missing customer.
  // It can succeed because the sale before it stored " C-2 " trimmed, as C-2; the blank relation
  // id there counted as absent.
  ASSERT_EQ(
      call(
          "POST", "/api/v1/integration/sales",
          R"({"external_ref":"S-9","customer":{"external_ref":"C-2"},"lines":[{"description":"x"}]})")
          .status,
      200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE name = 'Nieuw'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs WHERE entity_type = 'relation' AND "
                  "external_ref = 'C-2'"),
            1);
  // external_refs maps sales to their invoices as well as customers to relations. The inner query
  // goes from the two sale references to their invoices, which must share one relation.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT relation_id) FROM invoices WHERE id IN (SELECT entity_id "
                  "FROM external_refs WHERE external_ref IN ('S-8', 'S-9'))"),
            1);
}

TEST_F(IntegrationTest, RefusedSales) {
  struct Case {
    std::string name, body;
    int status;
    std::string answer;
  };
  // A valid line shared by the cases about reference and customer, so that the member named in the
  // case is what causes the refusal.
  const std::string line = R"([{"description":"Boek","unit_price":"1"}])";
  // R-1 can be used again and again because a refused sale does not claim its reference. The VAT
  // messages include a column, so changing those bodies changes the expected text: the value
  // starts at column 83, where null is reported, and the closing quote of "Standard" is at 92.
  // Well-formed JSON with an unknown treatment gives 422, null gives 400.
  const std::vector<Case> cases = {
      {"blank reference", R"({"external_ref":"  ","customer":{"name":"Jan"},"lines":)" + line + "}",
       400, error_body("error.integration.external_ref_required")},
      {"no lines", R"({"external_ref":"R-1","customer":{"name":"Jan"},"lines":[]})", 400,
       error_body("error.invoice.no_lines")},
      {"no customer", R"({"external_ref":"R-1","customer":{"name":" "},"lines":)" + line + "}", 400,
       error_body("error.integration.customer_required")},
      {"unknown customer reference without a name",
       R"({"external_ref":"R-1","customer":{"external_ref":"C-404"},"lines":)" + line + "}", 400,
       error_body("error.integration.customer_required")},
      {"unknown relation id",
       R"({"external_ref":"R-1","customer":{"relation_id":"999999","name":"Jan"},"lines":)" + line +
           "}",
       404, error_body("error.not_found")},
      {"vat in capitals",
       R"({"external_ref":"R-1","customer":{"name":"Jan"},"lines":[{"description":"x","vat":"Standard"}]})",
       422,
       "Failed to deserialize the JSON body into the target type: lines[0].vat: unknown variant "
       "`Standard`, expected one of `standard`, `reduced`, `zero`, `exempt`, `reverse` at line 1 "
       "column 92"},
      {"vat null",
       R"({"external_ref":"R-1","customer":{"name":"Jan"},"lines":[{"description":"x","vat":null}]})",
       400,
       "Failed to parse the request body as JSON: lines[0].vat: expected value at line 1 column "
       "83"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call("POST", "/api/v1/integration/sales", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  // These refusals come before anything is written, so not even a customer is left behind. The
  // next request shows a refusal that comes later.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs"), 0);

  // A line that does not validate: the relation made for it stays, the
  // sale does not, and a retry makes the document.
  const auto bad = call(
      "POST", "/api/v1/integration/sales",
      R"({"external_ref":"R-2","customer":{"name":"Jan"},"lines":[{"description":"x","quantity":"veel"}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, error_body("error.invoice.invalid_quantity"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1);
  // R-2 was not mapped to a document, so the reference is still free for another push.
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs"), 0);
  // A known reference is answered before its lines are looked at; a VAT
  // text that is no treatment is refused even then.
  ASSERT_EQ(call("POST", "/api/v1/integration/sales", sale("R-3")).status, 200);
  // The treatment is matched exactly, so the leading space in " zero" is enough to refuse it,
  // whereas references are trimmed. R-3 exists by now, so the 422 shows that VAT is read before
  // the reference is looked up.
  EXPECT_EQ(
      call("POST", "/api/v1/integration/sales",
           R"({"external_ref":"R-3","customer":{},"lines":[{"description":"x","vat":" zero"}]})")
          .status,
      422);
}

TEST_F(IntegrationTest, PricesTheDecimalTypeCannotHoldRefuseThePaidSale) {
  // The same reference serves for each amount, since a refused sale leaves none behind. The sale
  // asks for payment so that an amount slipping through would show up in the payments as well.
  for (const std::string_view amount : brevano::testing::kOverLongAmounts) {
    const auto answer = call("POST", "/api/v1/integration/sales",
                             R"({"external_ref":"R-1","customer":{"name":"Jan"},"paid":true,)"
                             R"("lines":[{"description":"Boek","unit_price":")" +
                                 std::string(amount) + R"("}]})");
    EXPECT_EQ(answer.status, 400) << amount;
    EXPECT_EQ(answer.body, error_body("error.invoice.invalid_price")) << amount;
  }
  // Relations are not counted here, because a customer made before its line is refused stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs"), 0);
}

TEST_F(IntegrationTest, TenSimultaneousFirstPushesMakeOneInvoice) {
  // The customer has a reference as well, so the pushes compete to create the relation and its
  // mapping, not just the invoice.
  const auto body = R"({"external_ref":"S-200","customer":{"external_ref":"C-9","name":"Jan"},)"
                    R"("lines":[{"description":"Boek","unit_price":"100.00"}],"paid":true})";
  // Sized before the threads start and not changed after that: each thread writes its own element
  // through a reference, which a growing vector would invalidate.
  std::vector<Answer> answers(10);
  std::vector<std::thread> pushers;
  for (auto& answer : answers) {
    pushers.emplace_back([&] { answer = call("POST", "/api/v1/integration/sales", body); });
  }
  // All threads must have ended before the answers are read; the join also makes their writes
  // visible here.
  for (auto& pusher : pushers) pusher.join();
  // All answer the one sale, finished.
  EXPECT_EQ(text(answers.front(), "status"), "paid");
  // Equal bodies mean the same id and number, and also the same state: no push may report the sale
  // while its payment is still to come.
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, answers.front().body);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
  // One number drawn: the next sale gets the second.
  const auto next = call("POST", "/api/v1/integration/sales", sale("S-201"));
  // A push that lost the race but had still drawn a number would leave a gap, and this sale would
  // get 0003 or higher.
  EXPECT_EQ(text(next, "number"), year() + "-0002");
}

TEST_F(IntegrationTest, AnOrderBecomesOneInvoice) {
  const auto order = call("POST", "/api/v1/integration/sales",
                          sale("O-1", R"(,"kind":"order","reference":"PO 9")"));
  ASSERT_EQ(order.status, 200) << order.body;
  const auto order_id = text(order, "id");

  const auto invoice = call("POST", "/api/v1/integration/sales/O-1/invoice", "{}");
  ASSERT_EQ(invoice.status, 200) << invoice.body;
  const auto id = text(invoice, "id");
  // The order is not turned into an invoice in place; a second document is made next to it.
  EXPECT_NE(id, order_id);
  // The new document gets a reference derived from the order's, O-1 plus "#invoice", by which it
  // can be found later. It takes the first invoice number because the order used the ORD- series.
  EXPECT_EQ(invoice.body, status_json("O-1#invoice", id, "invoice", year() + "-0001", "121.00", "0",
                                      "sent", "121.00"));
  // source_id links the invoice to its order, and the order's own reference text is carried over.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = '" + id + "' AND source_id = '" +
                  order_id + "' AND reference = 'PO 9'"),
            1);

  // Again, asking for payment and e-mail: the same invoice, nothing done.
  const auto again =
      call("POST", "/api/v1/integration/sales/%20O-1/invoice", R"({"paid":true,"email":true})");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, invoice.body);
  // Orders live in the same table, so the count has to be narrowed to invoices.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE kind = 'invoice'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
  // The order keeps its own reference, number and status.
  EXPECT_EQ(call("GET", "/api/v1/integration/sales/O-1").body, order.body);

  // A reference whose document is an invoice is answered unchanged; one
  // never pushed is not found.
  const auto plain = call("POST", "/api/v1/integration/sales", sale("I-1"));
  const auto as_invoice = call("POST", "/api/v1/integration/sales/I-1/invoice", R"({"paid":true})");
  // The sale was sent but not paid. An equal body shows that the request for payment was ignored,
  // as it is for a repeat.
  EXPECT_EQ(as_invoice.body, plain.body);
  // The # is written as %23, since a bare one would start the fragment of the address. Asking for
  // the invoice of an invoice gives that invoice and does not add a second "#invoice" to its
  // reference.
  EXPECT_EQ(call("POST", "/api/v1/integration/sales/O-1%23invoice/invoice", "{}").body,
            invoice.body);
  const auto missing = call("POST", "/api/v1/integration/sales/nope/invoice", "{}");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);

  // Paid on the first call: one payment of the gross total.
  ASSERT_EQ(call("POST", "/api/v1/integration/sales", sale("O-2", R"(,"kind":"order")")).status,
            200);
  const auto paid = call("POST", "/api/v1/integration/sales/O-2/invoice", R"({"paid":true})");
  EXPECT_EQ(text(paid, "status"), "paid");
  EXPECT_EQ(text(paid, "open"), "0.00");
  // The payment carries the reference of the invoice, not that of the order it came from.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE reference = 'O-2#invoice'"), 1);
}

TEST_F(IntegrationTest, SimultaneousInvoicesOfOneOrderMakeOne) {
  ASSERT_EQ(call("POST", "/api/v1/integration/sales", sale("O-5", R"(,"kind":"order")")).status,
            200);
  // As with the simultaneous pushes, each thread has its own element in a vector that keeps its
  // size, so no lock is needed.
  std::vector<Answer> answers(6);
  std::vector<std::thread> callers;
  for (auto& answer : answers) {
    callers.emplace_back(
        [&] { answer = call("POST", "/api/v1/integration/sales/O-5/invoice", "{}"); });
  }
  for (auto& caller : callers) caller.join();
  // Equal bodies alone would also be found if each call failed in the same way; the count below
  // shows that an invoice was made.
  for (const auto& answer : answers) EXPECT_EQ(answer.body, answers.front().body);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE kind = 'invoice'"), 1);
}

// Adds a local mail server and points the mail settings of company acme at it, so that tests can
// read what was really sent.
class IntegrationEmailTest : public IntegrationTest {
 protected:
  // The mail server starts first because its port goes into the settings, and the base set-up has
  // to run before those are stored. If the server is not ready, the assertion ends the set-up and
  // the test body is skipped.
  void SetUp() override {
    smtp_ = std::make_unique<brevano::testing::SmtpTestServer>();
    ASSERT_TRUE(smtp_->ready()) << smtp_->failure();
    IntegrationTest::SetUp();
    set("acme", "smtp_host", "127.0.0.1");
    set("acme", "smtp_port", std::to_string(smtp_->port()));
    set("acme", "smtp_starttls", "false");
    set("acme", "smtp_from_email", "facturen@winkel.nl");
  }
  // Owned by the fixture and made anew for each test, so the message counts start at zero.
  std::unique_ptr<brevano::testing::SmtpTestServer> smtp_;
};

TEST_F(IntegrationEmailTest, ASaleWithEmailReachesTheCustomer) {
  const auto answer =
      call("POST", "/api/v1/integration/sales", sale("S-300", R"(,"finalize":false,"email":true)"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The request said not to finalise, which by itself leaves a draft without a number. Asking for
  // e-mail overrides that: the sale is finalised and counts as sent.
  EXPECT_EQ(text(answer, "status"), "sent");
  const auto received = smtp_->messages();
  // Read straight after the answer without waiting, so the message has to be delivered before the
  // sale is answered.
  ASSERT_EQ(received.size(), 1u);
  const auto* to = received[0].envelope.find("rcpt_tos");
  // Checks that the member exists, is an array and has one entry before the next line dereferences
  // it.
  ASSERT_TRUE(to && to->as_array() && to->as_array()->size() == 1);
  EXPECT_EQ(*to->as_array()->front().as_string(), "jan@example.com");
  const auto report = brevano::testing::SmtpTestServer::inspect(received[0].file);
  // The number in the subject shows that the invoice was numbered before the message was written.
  EXPECT_EQ(report.at("subject"), "Factuur " + year() + "-0001");

  // Pushed again: answered, not mailed again. A customer without an
  // address still gets the sale.
  EXPECT_EQ(call("POST", "/api/v1/integration/sales", sale("S-300", R"(,"email":true)")).body,
            answer.body);
  const auto silent = call(
      "POST", "/api/v1/integration/sales",
      R"({"external_ref":"S-301","customer":{"name":"Zonder"},"lines":[{"description":"x"}],"email":true})");
  EXPECT_EQ(silent.status, 200);
  EXPECT_EQ(text(silent, "status"), "sent");
  // Still the one message of the first push: neither the repeat nor the customer without an
  // address added another.
  EXPECT_EQ(smtp_->messages().size(), 1u);
}

}  // namespace
}  // namespace brevano::api
