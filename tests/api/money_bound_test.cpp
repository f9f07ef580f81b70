// The money bound over HTTP: every place where an amount of a document or a
// payment is made or changed takes 999999999999999.99 and refuses (or, for
// amounts from outside, sets aside as it does an unreadable one)
// 1000000000000000; and a company whose history holds many amounts just
// under the bound still gets every report, list, export and dashboard
// figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "connectors_fixture.hpp"
#include "core/decimal.hpp"
#include "invoicing/totals.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "report_fixture.hpp"
#include "support/over_long_amounts.hpp"

namespace brevano::api {
namespace {

using brevano::testing::FakeReceiver;
using testing::Answer;
using testing::ConnectorsTest;
using testing::created_id;
using testing::ReportTest;

// Keeps the arithmetic of the tests exact. A double is no option here: near 1000000000000000 its
// neighbouring values are 0.125 apart, so 999999999999999.99 cannot be represented.
core::Decimal decimal(std::string_view text) {
  return core::Decimal::parse(text).value();
}
// a - b and a / 2, as decimal text.
std::string minus(std::string_view a, std::string_view b) {
  // The result is dereferenced unchecked, so callers must pass amounts whose difference can be
  // represented.
  return decimal(a).checked_sub(decimal(b))->to_string();
}
// The half of 999999999999999.99 is 499999999999999.995, with three decimals kept. Rounding it to
// cents would make twice the half differ from the amount the rows below expect.
std::string half(std::string_view a) {
  return decimal(a).checked_div(core::Decimal::from_int(2))->to_string();
}

// The text member `key` of a JSON object ("<none>" when there is none).
std::string member(std::string_view body, std::string_view key) {
  auto parsed = json::parse(body);
  const auto* value = parsed ? parsed->find(key) : nullptr;
  const auto* text = value ? value->as_string() : nullptr;
  return text ? *text : "<none>";
}

// Item line `nr` of `quantity` x `price` at `vat`, with `extra` members.
std::string line(std::string_view price, std::string_view quantity = "1",
                 std::string_view vat = "standard", std::string_view extra = "", int nr = 1) {
  // The parts are pasted in as they are, without escaping. `extra` must therefore be valid JSON
  // that begins with a comma, such as ,"discount_pct":"-100".
  return R"({"line_nr":)" + std::to_string(nr) + R"(,"description":"Werk","quantity":")" +
         std::string(quantity) + R"(","unit_price":")" + std::string(price) + R"(","vat":")" +
         std::string(vat) + "\"" + std::string(extra) + "}";
}

// A refusal as "<status> <key>", anything else as "<status>".
std::string outcome(const Answer& answer) {
  // Putting the status and the key in one string lets a row of the table state its whole
  // expectation as a single text.
  if (answer.status == 200) return "200";
  return std::to_string(answer.status) + " " + member(answer.body, "error_key");
}

// Fixture for the table of entry points. Each helper turns an answer or the stored books into a
// short text, so a row needs just a function and two expected strings. All rows share one store,
// which is why ids come from fresh().
class MoneyBoundTest : public ConnectorsTest {
 protected:
  void SetUp() override {
    ConnectorsTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function. Without this check the lines
    // below would go on with a fixture that is half set up.
    if (HasFatalFailure()) return;
    add_relation("default", "K1");
    // The key that integration() sends as its bearer token.
    key_ = make_key("default");
  }

  // A fresh suffix for references, numbers and companies.
  std::string fresh() { return std::to_string(++made_); }

  // A document body of relation K1, prices including VAT unless
  // `include_vat` is false.
  static std::string document(std::string_view lines, bool include_vat = true) {
    return R"({"relation_id":"K1","issue_date":"2025-05-01","prices_include_vat":)" +
           std::string(include_vat ? "true" : "false") + R"(,"lines":[)" + std::string(lines) +
           "]}";
  }

  // A numbered document written straight to the store, as one stored
  // before the bound: one line of `price` at `vat`, prices including VAT.
  std::string stored_document(std::string_view price, std::string_view vat = "standard") {
    // Going around the HTTP endpoints makes it possible to store an amount that they would refuse.
    // The document number is "S-" plus the id, and the payment connector rows build their
    // invoice_number in the same way.
    const std::string id = "stored" + fresh();
    auto document = sample_document("default", id, invoicing::DocKind::Invoice, "S-" + id);
    document.relation_id = "K1";
    document.status = invoicing::InvoiceStatus::Sent;
    document.prices_include_vat = true;
    document.lines[0].quantity = "1";
    document.lines[0].unit_price = price;
    // The text must name a known treatment, as the result is dereferenced without a check.
    document.lines[0].vat = *invoicing::vat_treatment_from_text(vat);
    add_document(document);
    return id;
  }

  // "200 gross=<gross>" of the stored document.
  std::string gross_of(std::string_view company, std::string_view id) {
    // Reads the document back from the store and computes its total, so the rows check what was
    // really saved and not what the answer claims.
    storage::SqliteInvoiceRepository repository(*pool_);
    auto loaded = repository.get(company, id);
    // Still a text and not an abort, so a lost document fails its own row with a readable message
    // and the other rows go on.
    if (!loaded || !*loaded) return "200 without a document";
    auto totals = invoicing::invoice_totals(**loaded);
    return "200 gross=" + (totals ? totals->gross.to_string() : "<none>");
  }
  // That of the document an answer names, else the refusal.
  std::string made(const Answer& answer) {
    if (answer.status != 200) return outcome(answer);
    return gross_of("default", member(answer.body, "id"));
  }

  // Calls with the API key instead of the admin session the other rows use.
  Answer integration(std::string_view path, std::string_view body) {
    return call_as(bearer(key_), "POST", path, body);
  }

  // A sync of a new integration of `provider` against a fake that answers
  // `reply`: "<processed>/<skipped> <what the books hold>".
  std::string synced(std::string_view provider, std::string_view config_key,
                     std::string_view credentials, std::string reply, std::string_view books) {
    // The fake is a local, so it listens until the sync below has finished and its port is free
    // again afterwards.
    FakeReceiver peer;
    peer.script({{200, std::move(reply), {}}});
    // The address of the fake goes in under the name the provider's configuration uses: base_url
    // for the shops, api_base for the payment services.
    const std::string config =
        R"({")" + std::string(config_key) + R"(":")" + peer.url("") + R"(","mark_paid":true})";
    const auto id = add_integration(provider, config, credentials);
    const auto run = sync(id);
    if (run.status != 200) return outcome(run);
    // `books` is an SQL query that returns one text. An order taken with one line at 0.00 reads
    // "1/0 0.00", and a skipped one "0/1 0".
    return std::to_string(count_member(run.body, "processed")) + "/" +
           std::to_string(count_member(run.body, "skipped")) + " " + text(books);
  }
  // A missing or non-integer member gives -1, which cannot be mistaken for a real count of zero.
  static std::int64_t count_member(std::string_view body, std::string_view key) {
    auto parsed = json::parse(body);
    const auto* value = parsed ? parsed->find(key) : nullptr;
    return value ? value->as_i64().value_or(-1) : -1;
  }

  // Clears the books the connector rows read, so each row sees its own.
  void clear_books() {
    // The queries given to synced() read whole tables without a filter, so anything left by an
    // earlier row, or by the first run of the same row, would end up in their result.
    exec("DELETE FROM invoice_lines");
    exec("DELETE FROM invoices");
    exec("DELETE FROM payments");
    exec("DELETE FROM external_refs");
  }

  // Runs on through all rows of a test and is not reset by clear_books(), so an id is not used
  // twice.
  int made_ = 0;
  std::string key_;
};

// Each row is run twice, with the largest amount and with the bound. Where an amount is a sum or a
// product, its parts stay under the bound by themselves, so the refusal has to come from checking
// the result.
TEST_F(MoneyBoundTest, EveryEntryPointTakesTheLargestAmountAndRefusesTheBound) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& amount)> run;
    std::string largest;  // the outcome with 999999999999999.99
    std::string bound;    // the outcome with 1000000000000000
  };
  // The key tells which check refused: a price that is too large by itself gives invalid_price,
  // while a product or a total that reaches the bound gives invalid_quantity.
  const std::string invalid_price = "400 error.invoice.invalid_price";
  const std::string invalid_quantity = "400 error.invoice.invalid_quantity";
  const std::string gross = "200 gross=999999999999999.99";
  // The functions capture the fixture and the strings above by reference, so they may only run
  // inside this test body.
  const std::vector<Case> cases = {
      {"create: the unit price",
       [&](const std::string& a) {
         // One piece, with VAT already in the price, so the gross equals the amount itself.
         return made(post("/api/v1/invoices", document(line(a)), admin_));
       },
       gross, invalid_price},
      {"create: quantity x price",
       [&](const std::string& a) {
         // Twice 499999999999999.995 is 999999999999999.99, and twice 500000000000000 is the
         // bound. The price alone is acceptable in both runs, so the product must be what is
         // refused.
         return made(post("/api/v1/invoices", document(line(half(a), "2")), admin_));
       },
       gross, invalid_quantity},
      {"create: the amount after a line discount",
       [&](const std::string& a) {
         // A discount of -100 percent doubles the line: half the amount times (1 + 1) is the
         // amount. Price and quantity are both in range, so only a check after the discount can
         // catch it.
         return made(post("/api/v1/invoices",
                          document(line(half(a), "1", "standard", R"(,"discount_pct":"-100")")),
                          admin_));
       },
       gross, "400 error.invoice.invalid_discount"},
      {"create: the sum of two lines",
       [&](const std::string& a) {
         // 500000000000000 plus 499999999999999.99 makes the largest amount, and plus another
         // 500000000000000 the bound. The zero and exempt treatments add no VAT that would shift
         // the sum.
         return made(post("/api/v1/invoices",
                          document(line("500000000000000", "1", "zero") + "," +
                                   line(minus(a, "500000000000000"), "1", "exempt", "", 2)),
                          admin_));
       },
       gross, invalid_quantity},
      {"create: net plus the VAT added",
       [&](const std::string& a) {
         // Prices exclude VAT here: 100 net becomes 121 with 21 VAT, and the exempt line supplies
         // the rest. For the bound the net is 999999999999979, which is still allowed; only adding
         // the 21 reaches 1000000000000000.
         return made(post("/api/v1/invoices",
                          document(line("100", "1", "standard") + "," +
                                       line(minus(a, "121"), "1", "exempt", "", 2),
                                   false),
                          admin_));
       },
       gross, invalid_quantity},
      {"preview",
       [&](const std::string& a) {
         // The gross is taken from the totals in the answer, as a preview gives no document id to
         // look up.
         const auto answer =
             post("/api/v1/invoices/preview",
                  R"({"prices_include_vat":true,"lines":[)" + line(a) + "]}", admin_);
         if (answer.status != 200) return outcome(answer);
         auto parsed = json::parse(answer.body);
         return "200 gross=" + *parsed->find("totals")->find("gross")->as_string();
       },
       gross, invalid_price},
      {"update",
       [&](const std::string& a) {
         // Starts from a valid document with price 1, so the refusal comes from the change and not
         // from the creation.
         const auto id = created_id(post("/api/v1/invoices", document(line("1")), admin_));
         return made(put("/api/v1/invoices/" + id, document(line(a)), admin_));
       },
       gross, invalid_price},
      {"convert",
       [&](const std::string& a) {
         // The source is written straight to the store, since the create endpoint would refuse the
         // bound. The new document must pass the check again instead of taking over the old
         // amount.
         return made(
             post("/api/v1/invoices/" + stored_document(a) + "/convert?to=order", "", admin_));
       },
       gross, invalid_price},
      {"duplicate",
       [&](const std::string& a) {
         // As with converting, a copy of a stored document counts as a new one and is checked
         // again.
         return made(post("/api/v1/invoices/" + stored_document(a) + "/duplicate", "", admin_));
       },
       gross, invalid_price},
      {"deposit",
       [&](const std::string& a) {
         // A deposit of 100 percent asks for the whole amount, and the exempt treatment keeps VAT
         // out of it, so the gross of the new document equals that of the source.
         return made(post("/api/v1/invoices/" + stored_document(a, "exempt") + "/deposit?pct=100",
                          "", admin_));
       },
       gross, invalid_price},
      {"collect",
       [&](const std::string& a) {
         // Each source is valid by itself; only their lines together in one document reach the
         // bound. That gives the same key as the row with the sum of two lines.
         const auto first = stored_document("500000000000000", "exempt");
         const auto second = stored_document(minus(a, "500000000000000"), "exempt");
         return made(post("/api/v1/invoices/collect",
                          R"({"source_ids":[")" + first + R"(",")" + second + R"("]})", admin_));
       },
       gross, invalid_quantity},
      {"recurring run",
       [&](const std::string& a) {
         // A company of its own per run, so that running the recurring invoices finds just this
         // template and the query below finds just one invoice.
         const std::string company = "rec" + fresh();
         add_relation(company, "K1");
         const auto saved = post("/api/v1/recurring?company_id=" + company,
                                 R"({"relation_id":"K1","title":"Huur","start_date":"2025-01-01",)"
                                 R"("next_run":"2025-06-01","prices_include_vat":true,"lines":[)" +
                                     line(a) + "]}",
                                 admin_);
         // Expected for both amounts: a template with the bound can be saved, and the refusal
         // comes only when the run makes an invoice of it.
         EXPECT_EQ(saved.status, 200) << saved.body;
         const auto run = post("/api/v1/recurring/run?company_id=" + company, "", admin_);
         if (run.status != 200) return outcome(run);
         return gross_of(company,
                         text("SELECT id FROM invoices WHERE company_id = '" + company + "'"));
       },
       gross, invalid_price},
      {"payment",
       [&](const std::string& a) {
         // The invoice is for 121.00, so a payment far above what is due is accepted. The bound is
         // what limits the amount here, not the open balance.
         const auto answer = post("/api/v1/invoices/" + stored_document("121.00") + "/payments",
                                  R"({"amount":")" + a + R"("})", admin_);
         return answer.status == 200 ? "200 paid=" + member(answer.body, "paid") : outcome(answer);
       },
       "200 paid=999999999999999.99", "400 error.payment.invalid_amount"},
      {"mark-paid of a document stored before the bound",
       [&](const std::string& a) {
         // No amount is sent along. The payment is for what the stored document has open, and a
         // document from before the bound can make that too large.
         const auto answer =
             post("/api/v1/invoices/" + stored_document(a) + "/mark-paid", "", admin_);
         return answer.status == 200 ? "200 paid=" + member(answer.body, "paid") : outcome(answer);
       },
       "200 paid=999999999999999.99", "400 error.payment.invalid_amount"},
      {"bank statement line",
       [&](const std::string& a) {
         // Statement lines write cents after a comma, so 999999999999999.99 becomes
         // 999999999999999,99. The bound has no point and stays as it is.
         std::string amount = a;
         std::replace(amount.begin(), amount.end(), '.', ',');
         const std::string account = "NL" + fresh();
         // The second line, of 1,00, must be imported in both runs. It shows that an amount out of
         // range sets aside its own line and not the whole statement.
         std::string content = ":25:" + account + "\n:61:250305C" + amount + "\n:61:250306C1,00\n";
         std::string body = R"({"content":)";
         // Appends the content as a quoted JSON string, which escapes its line breaks.
         json::append_string(body, content);
         const auto answer = post("/api/v1/bankimport", body + "}", admin_);
         if (answer.status != 200) return outcome(answer);
         // The inner ORDER BY puts the line of 5 March before that of 6 March, to match the order
         // in the expected text.
         return "200 " + text(
                             "SELECT group_concat(amount, ' ') FROM (SELECT amount FROM "
                             "bank_entries WHERE statement_id = '" +
                             member(answer.body, "statement_id") + "' ORDER BY booked_on)");
       },
       "200 999999999999999.99 1.00", "200 1.00"},
      {"bank entry stored before the bound, confirmed",
       [&](const std::string& a) {
         const std::string entry = "entry" + fresh();
         // Both runs put their entry under the same statement "s", so the second insert has to be
         // ignored and not fail on a duplicate.
         exec("INSERT OR IGNORE INTO bank_statements (company_id, id) VALUES ('default', 's')");
         exec(
             "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, "
             "amount) VALUES ('default', '" +
             entry + "', 's', '" + entry + "', '2025-03-05', '" + a + "')");
         // The entry was stored without the import check, so confirming has to test the amount
         // itself. The bound is then refused with the key not_credit.
         const auto answer =
             post("/api/v1/bankimport/entries/" + entry + "/confirm",
                  R"({"invoice_id":")" + stored_document("121.00") + R"("})", admin_);
         return answer.status == 200 ? "200 paid=" + member(answer.body, "paid") : outcome(answer);
       },
       "200 paid=999999999999999.99", "400 error.bankimport.not_credit"},
      {"catalogue item",
       [&](const std::string& a) {
         // The answer has no total to compare, so acceptance is all this row checks.
         return outcome(post("/api/v1/catalog",
                             R"({"kind":"product","description":"Groot","unit_price":")" + a +
                                 R"(","vat":"standard"})",
                             admin_));
       },
       "200", "400 error.catalog.invalid_price"},
      {"charge",
       [&](const std::string& a) {
         // The same bound on the amount of a charge, which has its own error key.
         return outcome(post("/api/v1/charges",
                             R"({"name":"Heffing","amount":")" + a + R"(","vat":"standard"})",
                             admin_));
       },
       "200", "400 error.charge.invalid_amount"},
      {"integration catalogue item",
       [&](const std::string& a) {
         // The same refusal as for the catalogue endpoint above, now reached with an API key. Each
         // run has its own external_ref, so the second is not taken for the item of the first.
         return outcome(integration("/api/v1/integration/catalog",
                                    R"({"external_ref":"P-)" + fresh() +
                                        R"(","description":"Groot","unit_price":")" + a + R"("})"));
       },
       "200", "400 error.catalog.invalid_price"},
      {"integration sale, paid",
       [&](const std::string& a) {
         // The sale is marked as paid, so the amount passes through both the invoice and its
         // payment. For the bound the price check of the invoice comes first, hence the price key.
         const auto answer = integration(
             "/api/v1/integration/sales",
             R"({"external_ref":"S-)" + fresh() +
                 R"(","customer":{"name":"Jan"},"prices_include_vat":true,"paid":true,"lines":[)" +
                 line(a) + "]}");
         return answer.status == 200 ? "200 paid=" + member(answer.body, "paid") : outcome(answer);
       },
       "200 paid=999999999999999.99", invalid_price},
      {"till line and day close",
       [&](const std::string& a) {
         // A register of its own per run, so that the day close adds up this one line only.
         const std::string register_id = "K" + fresh();
         const auto rung = integration("/api/v1/integration/pos/transactions",
                                       R"({"register":")" + register_id +
                                           R"(","external_ref":"1","description":"Groot",)"
                                           R"("unit_price":")" +
                                           a + R"(","vat":"zero"})");
         // The bound is refused when the line is rung up, so the register is never closed in that
         // run.
         if (rung.status != 200) return outcome(rung);
         const auto closed =
             integration("/api/v1/integration/pos/close", R"({"register":")" + register_id + "\"}");
         return closed.status == 200 ? "200 paid=" + member(closed.body, "paid") : outcome(closed);
       },
       "200 paid=999999999999999.99", invalid_price},
      {"WooCommerce price (unreadable: 0.00)",
       [&](const std::string& a) {
         // The price arrives as text. At the bound it is handled like an unreadable price: the
         // order is still processed, but its line is stored at 0.00.
         clear_books();
         return synced("woocommerce", "base_url", R"({"consumer_key":"k","consumer_secret":"s"})",
                       R"([{"id":)" + fresh() +
                           R"(,"line_items":[{"name":"Groot","quantity":1,"price":")" + a +
                           R"(","subtotal":"1","subtotal_tax":"0"}]}])",
                       "SELECT group_concat(unit_price, ' ') FROM invoice_lines");
       },
       "1/0 999999999999999.99", "1/0 0.00"},
      {"WooCommerce quantity x price (the order skipped)",
       [&](const std::string& a) {
         // The price is in range by itself and only times 2 reaches the bound. It cannot be set to
         // 0.00 as an unreadable one, so the whole order is skipped and no invoice is stored.
         clear_books();
         return synced("woocommerce", "base_url", R"({"consumer_key":"k","consumer_secret":"s"})",
                       R"([{"id":)" + fresh() +
                           R"(,"line_items":[{"name":"Groot","quantity":2,"price":")" + half(a) +
                           R"(","subtotal":"1","subtotal_tax":"0"}]}])",
                       "SELECT printf('%d', COUNT(*)) FROM invoices");
       },
       "1/0 1", "0/1 0"},
      {"Shopify price (the order skipped)",
       [&](const std::string& a) {
         // A different outcome from the WooCommerce price row: here a price at the bound skips the
         // order instead of becoming 0.00.
         clear_books();
         return synced("shopify", "base_url", R"({"access_token":"t"})",
                       R"({"orders":[{"id":)" + fresh() +
                           R"(,"taxes_included":true,"line_items":[{"title":"Groot","price":")" +
                           a + R"(","tax_lines":[{"rate":0.21}]}]}]})",
                       "SELECT printf('%d', COUNT(*)) FROM invoices");
       },
       "1/0 1", "0/1 0"},
      {"Lightspeed price (unreadable: 0.00)",
       [&](const std::string& a) {
         // The same outcome as the WooCommerce price row: the sale is kept and its line is stored
         // at 0.00.
         clear_books();
         return synced("lightspeed", "base_url", R"({"api_token":"t"})",
                       R"({"sales":[{"id":)" + fresh() +
                           R"(,"register":"R1","lines":[{"description":"Groot","unit_price":")" +
                           a + R"("}]}]})",
                       "SELECT group_concat(unit_price, ' ') FROM invoice_lines");
       },
       "1/0 999999999999999.99", "1/0 0.00"},
      {"Mollie payment (skipped)",
       [&](const std::string& a) {
         clear_books();
         // Must come after clear_books(), which would otherwise delete the invoice that the
         // payment refers to through its number.
         const auto invoice = stored_document("121.00");
         // group_concat over no rows is NULL, and joining text to NULL gives NULL again. The
         // ifnull turns that into an empty text, so the skipped run reads "0 " with a space at the
         // end.
         return synced(
             "mollie", "api_base", R"({"api_key":"k"})",
             R"({"_embedded":{"payments":[{"id":"tr_)" + fresh() +
                 R"(","status":"paid","metadata":{"invoice_number":"S-)" + invoice +
                 R"("},"amount":{"value":")" + a + R"("}}]}})",
             "SELECT printf('%d', COUNT(*)) || ' ' || ifnull(group_concat(amount, ' '), '') FROM "
             "payments");
       },
       "1/0 1 999999999999999.99", "0/1 0 "},
      {"Stripe charge (unreadable: 0.00)",
       [&](const std::string& a) {
         // Cleared before the invoice is stored, as in the row above. Unlike that row, a charge at
         // the bound is still processed and leaves a payment of 0.00.
         clear_books();
         const auto invoice = stored_document("121.00");
         // Stripe counts in cents and sends a number without quotes, so 999999999999999.99 goes
         // out as 99999999999999999. Rounding to no decimals keeps a ".00" out of the JSON.
         const std::string cents =
             decimal(a).checked_mul(core::Decimal::from_int(100))->round_dp(0).to_string();
         return synced("stripe", "api_base", R"({"secret_key":"k"})",
                       R"({"data":[{"id":"ch_)" + fresh() +
                           R"(","status":"succeeded","paid":true,"amount":)" + cents +
                           R"(,"metadata":{"invoice_number":"S-)" + invoice + R"("}}]})",
                       "SELECT group_concat(amount, ' ') FROM payments");
       },
       "1/0 999999999999999.99", "1/0 0.00"},
  };
  // The largest amount runs first and the bound second, both in the same store. The trace puts the
  // name of the row in the failure message, as the two checks are the same lines for all rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(std::string(brevano::testing::kLargestMoney)), c.largest);
    EXPECT_EQ(c.run(std::string(brevano::testing::kMoneyBound)), c.bound);
  }
}

// 1,000 documents and 1,000 payments, each just under the bound (credit
// notes just above its negative), over every treatment, kind and payment
// state: the sums of a company's whole history still fit.
class LargeHistoryTest : public ReportTest {};

// Looks at the sums, not at single amounts. The 1,000 payments alone add up to
// 999999999999999990.00, which in cents no longer fits a 64-bit integer, so a total kept that way
// would overflow.
TEST_F(LargeHistoryTest, EveryReportListExportAndFigureAnswers) {
  // A Belgian customer with a VAT number, so that the reverse-charged documents have a foreign
  // business as their customer.
  customer("000001", "Klant BV", "BE", "BE0123456789");
  // The remainders of i spread the properties. Document 10, for instance, is a credit note issued
  // on 2024-11-11 and due on 2024-12-11, with prices excluding VAT. Days run from 1 to 28, so each
  // date exists in its month.
  exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO invoices (company_id, id, kind, number, relation_id, issue_date, due_date,
                          status, prices_include_vat, oss_country, discount_pct, created_at)
    SELECT 'default', printf('doc%04d', i),
           CASE i % 10 WHEN 0 THEN 'credit_note' WHEN 1 THEN 'quote' WHEN 2 THEN 'order'
                       ELSE 'invoice' END,
           printf('2024-%04d', i), '000001',
           printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28),
           printf('2024-%02d-%02d', 1 + (i + 1) % 12, 1 + i % 28),
           CASE WHEN i % 7 = 0 THEN 'overdue' ELSE 'sent' END,
           i % 2, CASE WHEN i % 9 = 0 THEN 'DE' END, CASE WHEN i % 11 = 0 THEN '10' END,
           datetime('2024-01-01', i || ' seconds')
    FROM n)sql");
  // substr(id, 4) cuts the number out of the id: "doc0012" gives 12, and 12 % 5 = 2 makes it zero
  // rated. The WHERE takes the documents where no VAT comes on top of the price. For the others
  // this price plus VAT would pass the bound, so the next insert gives them 800000000000000.00, at
  // most 968000000000000 with 21 percent added.
  exec(R"sql(
    INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description, quantity,
                               unit_price, vat)
    SELECT company_id, id, 1, 'Werk', '1',
           CASE kind WHEN 'credit_note' THEN '-999999999999999.99'
                     ELSE '999999999999999.99' END,
           CASE CAST(substr(id, 4) AS INTEGER) % 5 WHEN 0 THEN 'standard' WHEN 1 THEN 'reduced'
                WHEN 2 THEN 'zero' WHEN 3 THEN 'exempt' ELSE 'reverse' END
    FROM invoices
    WHERE prices_include_vat = 1 OR CAST(substr(id, 4) AS INTEGER) % 5 IN (2, 3, 4))sql");
  // Prices excluding VAT at a positive rate: a net that keeps the gross
  // under the bound.
  exec(R"sql(
    INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description, quantity,
                               unit_price, vat)
    SELECT company_id, id, 1, 'Werk', '1',
           CASE kind WHEN 'credit_note' THEN '-800000000000000.00' ELSE '800000000000000.00' END,
           CASE CAST(substr(id, 4) AS INTEGER) % 5 WHEN 0 THEN 'standard' ELSE 'reduced' END
    FROM invoices
    WHERE prices_include_vat = 0 AND CAST(substr(id, 4) AS INTEGER) % 5 IN (0, 1))sql");
  // Two payments each on the first 500 documents, none on the rest.
  exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method)
    SELECT 'default', printf('pay%04d', i), printf('doc%04d', 1 + (i - 1) % 500),
           '999999999999999.99', '2024-06-01', 'bank'
    FROM n)sql");
  exec("INSERT INTO bank_statements (company_id, id) VALUES ('default', 'statement')");
  // Twenty credits with the largest amount. Their descriptions name numbers 2024-0501 to
  // 2024-0520, which belong to documents that got no payment above.
  exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
    INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount,
                              description)
    SELECT 'default', printf('entry%02d', i), 'statement', printf('ref%02d', i), '2024-06-01',
           '999999999999999.99', printf('Factuur 2024-%04d', 500 + i)
    FROM n)sql");
  // The two inserts of lines have opposite conditions, so together they must give each of the
  // 1,000 documents one line. A gap between them would quietly leave documents without an amount.
  ASSERT_EQ(count("SELECT COUNT(*) FROM invoice_lines"), 1000);
  // Called once the whole history is in place, with a date that lies after all the due dates,
  // which fall in 2024.
  open_on("2025-06-01");

  // The two single documents cover both payment states: doc0001 has two payments and doc0999 has
  // none.
  for (const std::string_view path : {
           "/api/v1/reports/vat",
           "/api/v1/reports/icp",
           "/api/v1/reports/oss",
           "/api/v1/reports/revenue",
           "/api/v1/reports/open-items",
           "/api/v1/dashboard/summary",
           "/api/v1/dashboard/revenue",
           "/api/v1/dashboard/top-customers",
           "/api/v1/dashboard/liquidity",
           "/api/v1/invoices",
           "/api/v1/invoices/doc0001",
           "/api/v1/invoices/doc0999",
           "/api/v1/relations",
           "/api/v1/dunning/overdue",
           "/api/v1/bankimport/entries",
           "/api/v1/bankimport/open-invoices",
           "/api/v1/export/invoices.csv",
           "/api/v1/export/relations.csv",
       }) {
    const auto answer = report(path);
    // Only the status is checked, as the question is whether the sums can be made at all. The body
    // is cut at 200 characters to keep a failure message readable.
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body.substr(0, 200);
  }
  // The zip export takes a POST, so it cannot be part of the list above.
  const auto zip = post_download("/api/v1/export/invoices.zip", "{}");
  EXPECT_EQ(zip.status, 200) << zip.body.substr(0, 200);
}

}  // namespace
}  // namespace brevano::api
