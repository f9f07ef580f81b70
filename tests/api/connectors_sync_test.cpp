// Sync runs over HTTP against fake shops and payment providers on
// 127.0.0.1: what each connector asks for and how it signs in, what the
// books hold afterwards, the counts, note and cursor of the run, and that a
// second run over the same answer creates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/scheduler/scheduler.hpp"
#include "connectors_fixture.hpp"
#include "support/over_long_amounts.hpp"

namespace brevano::api {
namespace {

using brevano::testing::FakeReceiver;
using brevano::testing::Reply;
using testing::ConnectorsTest;

// Adds no members of its own; the separate name only gives these tests their own suite beside the
// others built on ConnectorsTest.
class ConnectorSyncTest : public ConnectorsTest {};

// Each order fixes one rule. The first entry has no id and order 1 has no lines, so neither can
// become an invoice. Orders 2 and 3 do: order 2 has a paid date and 21% tax (4.20 on 20.00), order
// 3 has no paid or creation date and 9% tax (0.81 on 9.00). The orders with an id share one e-mail
// address, which is why a single customer is expected.
constexpr std::string_view kWooOrders = R"([
  {"number": "no id"},
  {"id": 1, "date_modified_gmt": "2025-05-01T10:00:00", "billing": {"email": "a@x.nl"},
   "line_items": []},
  {"id": 2, "number": "1002", "date_modified_gmt": "2025-05-01T11:00:00",
   "date_created_gmt": "2025-05-01T09:00:00", "date_paid_gmt": "2025-05-01T09:05:00",
   "prices_include_tax": true,
   "billing": {"first_name": "Ann", "last_name": "de Vries", "email": "a@x.nl"},
   "line_items": [{"name": "Thee", "quantity": 2, "price": "10.00", "subtotal": "20.00",
                   "subtotal_tax": "4.20"}]},
  {"id": 3, "number": "1003", "date_modified_gmt": "2025-05-01T12:00:00",
   "billing": {"email": "a@x.nl"},
   "line_items": [{"name": "Pot", "quantity": 1, "price": "9.00", "subtotal": "9.00",
                   "subtotal_tax": "0.81"}]}
])";

TEST_F(ConnectorSyncTest, WooCommerceOrdersBecomeInvoicesOnce) {
  FakeReceiver shop;
  // One scripted reply serves both runs, so the second sync sees the same orders again.
  shop.script({{200, std::string(kWooOrders), {}}});
  // The base address ends in surplus slashes on purpose: the requests checked below start with a
  // single one, so the connector has to strip them before adding its path. The setting mark_paid
  // is the string "true" here and a JSON boolean in the Shopify test; both forms must work.
  const auto id = add_integration("woocommerce",
                                  R"({"base_url":")" + shop.url("/") + R"(//","mark_paid":"true"})",
                                  R"({"consumer_key":"ck_1","consumer_secret":"cs_2"})");

  const auto first = sync(id);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"note":"2 orders","processed":2,"skipped":2,"status":"synced"})");
  // The cursor is the modification time of the last order, 12:00, kept as the shop wrote it. The
  // helper joins cursor, status and note with bars.
  EXPECT_EQ(last_sync(id), "2025-05-01T12:00:00|ok|2 orders");
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1) << "one customer by e-mail address";
  // The inner ORDER BY fixes the order in which group_concat joins the rows. Order 1003 has no
  // creation date and gets 2025-06-01, the same day the Mollie test expects for a date it cannot
  // read. Both invoices exclude VAT, even though order 1002 says prices_include_tax, because the
  // line prices are the amounts before tax.
  EXPECT_EQ(text("SELECT group_concat(reference || ':' || status || ':' || prices_include_vat || "
                 "':' || issue_date, ' ') FROM (SELECT * FROM invoices ORDER BY reference)"),
            "WooCommerce #1002:paid:0:2025-05-01 WooCommerce #1003:sent:0:2025-06-01");
  // Reading the prices as including VAT would book 20.00 here. Order 1003 has no date_paid_gmt,
  // stays sent and gets no payment.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE amount = '24.20'"), 1)
      << "prices excluding VAT: 2 x 10.00 + 21%";

  // Orders that are already in the books still count as processed, so the answer is the same while
  // the row counts below stay put.
  const auto second = sync(id);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);

  const auto requests = shop.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string list =
      "/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed";
  EXPECT_EQ(requests[0].target, list);
  // The stored cursor comes back as modified_after with its colons percent-encoded. The
  // dates_are_gmt flag travels with it, since the cursor was taken from a GMT field; the first
  // request has neither.
  EXPECT_EQ(requests[1].target,
            list + "&dates_are_gmt=true&modified_after=2025-05-01T12%3A00%3A00");
  // HTTP Basic: the consumer key and secret joined by a colon, in Base64.
  EXPECT_EQ(requests[0].header("Authorization"), "Basic Y2tfMTpjc18y");
  // Every run is logged, also one that creates nothing. The fields are status, processed, skipped
  // and note.
  EXPECT_EQ(runs(id), (std::vector<std::string>{"ok|2|2|2 orders", "ok|2|2|2 orders"}));
}

TEST_F(ConnectorSyncTest, ShopifyOrdersWithTheirCursorEncoded) {
  FakeReceiver shop;
  shop.script({{200,
                R"({"orders":[{"id":7,"order_number":1007,"financial_status":"paid",
    "updated_at":"2024-05-02T08:00:00+01:00","created_at":"2024-05-01T10:00:00+01:00",
    "customer":{"first_name":"Bob","email":"bob@x.nl"},
    "line_items":[{"title":"Mok","quantity":2,"price":"10.00","tax_lines":[{"rate":0.21}]}]},
    {"id":"8"}]})",
                {}}});
  // Marking as paid needs this setting; the order itself reports financial_status paid.
  const auto id =
      add_integration("shopify", R"({"base_url":")" + shop.url("") + R"(","mark_paid":true})",
                      R"({"access_token":"shpat_1"})");
  // The entry with id "8" has no line items and is the one skipped. On the second run order 7 is
  // counted as processed again but not stored again.
  EXPECT_EQ(sync(id).body, R"({"note":"1 orders","processed":1,"skipped":1,"status":"synced"})");
  EXPECT_EQ(sync(id).body, R"({"note":"1 orders","processed":1,"skipped":1,"status":"synced"})");
  EXPECT_EQ(text("SELECT reference || ':' || status FROM invoices"), "Shopify #1007:paid");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);

  const auto requests = shop.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string list =
      "/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=50";
  EXPECT_EQ(requests[0].target, list);
  // The cursor keeps its +01:00 offset, so its plus sign must be sent as %2B. A bare plus in a
  // query reads as a space, as it does on purpose in "updated_at+asc", and would spoil the
  // timestamp.
  EXPECT_EQ(requests[1].target, list + "&updated_at_min=2024-05-02T08%3A00%3A00%2B01%3A00");
  EXPECT_EQ(requests[1].header("X-Shopify-Access-Token"), "shpat_1");
}

TEST_F(ConnectorSyncTest, LightspeedSalesArePaidTillSalesPerRegister) {
  FakeReceiver till;
  // Sale 2 has no lines and is skipped. Sale 3 has no quantity and a numeric unit price where sale
  // 1 has a string, yet it must still become an invoice.
  till.script({{200,
                R"({"sales":[
    {"id":1,"register":"R1","completed_at":"2025-05-01T10:00:00Z","receipt_number":"B-1",
     "lines":[{"description":"Koffie","quantity":2,"unit_price":"2.50"}]},
    {"id":"2","register":" R1 ","completed_at":"2025-05-01T11:00:00Z","lines":[]},
    {"id":3,"register":"R1","completed_at":"2025-05-01T12:00:00Z",
     "lines":[{"description":"Thee","unit_price":3}]}]})",
                {}}});
  const auto id = add_integration("lightspeed", base_url(till), R"({"api_token":"ls_1"})");
  EXPECT_EQ(sync(id).body, R"({"note":"2 verkopen","processed":2,"skipped":1,"status":"synced"})");
  EXPECT_EQ(last_sync(id), "2025-05-01T12:00:00Z|ok|2 verkopen");
  // The sales name no customer, so they all hang under one shared relation instead of one per
  // sale.
  EXPECT_EQ(text("SELECT name FROM relations"), "Kassaverkoop");
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE status = 'paid' AND prices_include_vat = 1"),
            2);
  // The same three sales come back; sales 1 and 3 must be recognised and not invoiced again.
  sync(id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  const auto requests = till.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/sales?status=completed&order=completed_at+asc");
  EXPECT_EQ(requests[1].target,
            "/api/v1/sales?status=completed&order=completed_at+asc&since=2025-05-01T12%3A00%3A00Z");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer ls_1");
}

// Payments find their invoice through the number in the description (tr_1) or in the metadata,
// where surrounding spaces are ignored (tr_5). The other three must not be booked: tr_2 is still
// open, tr_3 writes its amount with a comma and tr_4 names an invoice that does not exist.
constexpr std::string_view kMolliePayments = R"({"_embedded":{"payments":[
  {"id":"tr_1","status":"paid","description":"Factuur 2025-0001",
   "amount":{"value":"121.00","currency":"EUR"},"paidAt":"2025-05-01T23:30:00+01:00"},
  {"id":"tr_2","status":"open","description":"Factuur 2025-0002"},
  {"id":"tr_3","status":"paid","metadata":{"invoice_number":"2025-0002"},
   "amount":{"value":"12,10"}},
  {"id":"tr_4","status":"paid","description":"Factuur 2099-0001","amount":{"value":"1.00"}},
  {"id":"tr_5","status":"paid","metadata":{"invoice_number":" 2025-0002 "},
   "amount":{"value":"20.00"},"paidAt":"01-05-2025"}
]}})";

TEST_F(ConnectorSyncTest, MolliePaymentsAreBookedOnceEach) {
  add_open_invoices();
  FakeReceiver mollie;
  mollie.script({{200, std::string(kMolliePayments), {}}});
  const auto id = add_integration("mollie", api_base(mollie), R"({"api_key":"live_1"})");

  // Two of the five payments are booked and two count as skipped, so one of the remaining three
  // appears in neither number.
  EXPECT_EQ(sync(id).body,
            R"j({"note":"2 betaling(en)","processed":2,"skipped":2,"status":"synced"})j");
  // The paidAt of tr_5 is not an ISO date, so the payment is booked on 2025-06-01 rather than
  // refused.
  EXPECT_EQ(text("SELECT group_concat(invoice_id || ':' || amount || ':' || paid_on || ':' || "
                 "method || ':' || reference, ' ') FROM (SELECT * FROM payments ORDER BY "
                 "reference)"),
            "inv1:121.00:2025-05-01:mollie:tr_1 inv2:20.00:2025-06-01:mollie:tr_5");
  // The 121.00 settles inv1; the 20.00 covers only part of inv2.
  EXPECT_EQ(text("SELECT group_concat(status, ' ') FROM (SELECT status FROM invoices ORDER BY id)"),
            "paid partially_paid");
  // Each booked payment leaves a reference from its provider id to the invoice. Payments that were
  // passed over leave none.
  EXPECT_EQ(text("SELECT group_concat(external_ref || '>' || entity_id, ' ') FROM (SELECT * FROM "
                 "external_refs WHERE entity_type = 'mollie_payment' ORDER BY external_ref)"),
            "tr_1>inv1 tr_5>inv2");

  // Payments booked earlier are now counted neither as processed nor as skipped, unlike shop
  // orders, which stay in the processed count.
  EXPECT_EQ(sync(id).body,
            R"j({"note":"0 betaling(en)","processed":0,"skipped":2,"status":"synced"})j");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 2);
  // Payment connectors leave the cursor NULL, so the same list can come back on every run and
  // repeats have to be recognised from what is already booked.
  EXPECT_EQ(last_sync(id), "NULL|ok|0 betaling(en)");
  const auto requests = mollie.requests();
  EXPECT_EQ(requests.at(0).target, "/v2/payments?limit=100");
  EXPECT_EQ(requests.at(0).header("Authorization"), "Bearer live_1");
}

TEST_F(ConnectorSyncTest, MollieAmountsTheDecimalTypeCannotHoldAreSkipped) {
  add_open_invoices();
  std::string payments =
      R"({"id":"tr_ok","status":"paid","description":"Factuur 2025-0001","amount":{"value":"1.00"}})";
  // The length of the text so far serves as a unique id: it is read before the new entry is
  // appended, and it grows with each one.
  for (const std::string_view amount : brevano::testing::kOverLongAmounts) {
    payments += R"(,{"id":"tr_)" + std::to_string(payments.size()) +
                R"(","status":"paid","description":"Factuur 2025-0001","amount":{"value":")" +
                std::string(amount) + R"("}})";
  }
  FakeReceiver mollie;
  mollie.script({{200, R"({"_embedded":{"payments":[)" + payments + "]}}", {}}});
  const auto id = add_integration("mollie", api_base(mollie), R"({"api_key":"live_1"})");

  // The 4 follows the number of entries in kOverLongAmounts; adding an amount there changes this
  // count and the one in the second run. One bad amount costs only its own payment, and tr_ok is
  // still booked.
  EXPECT_EQ(sync(id).body,
            R"j({"note":"1 betaling(en)","processed":1,"skipped":4,"status":"synced"})j");
  EXPECT_EQ(text("SELECT group_concat(amount || ':' || reference, ' ') FROM payments"),
            "1.00:tr_ok");
  EXPECT_EQ(text("SELECT group_concat(external_ref, ' ') FROM external_refs WHERE entity_type = "
                 "'mollie_payment'"),
            "tr_ok");
  EXPECT_EQ(text("SELECT status FROM invoices WHERE id = 'inv1'"), "partially_paid");
  // Not booked, so the next run weighs them again.
  EXPECT_EQ(sync(id).body,
            R"j({"note":"0 betaling(en)","processed":0,"skipped":4,"status":"synced"})j");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
}

// Unlike a payment, an order with such a price is not passed over: the run answers with the error
// of the invoice check. Each amount gets its own shop and integration, so no earlier failure can
// hide a later one.
TEST_F(ConnectorSyncTest, ShopifyPricesTheDecimalTypeCannotHoldRefuseTheirOrder) {
  for (const std::string_view amount : brevano::testing::kOverLongAmounts) {
    FakeReceiver shop;
    shop.script({{200,
                  R"({"orders":[{"id":7,"line_items":[{"title":"Mok","price":")" +
                      std::string(amount) + R"("}]}]})",
                  {}}});
    const auto id = add_integration("shopify", base_url(shop), R"({"access_token":"shpat_1"})");
    const auto run = sync(id);
    EXPECT_EQ(run.status, 400) << amount;
    EXPECT_EQ(run.body, R"({"error_key":"error.invoice.invalid_price"})") << amount;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

TEST_F(ConnectorSyncTest, StripeChargesAreBookedOnceEach) {
  add_open_invoices();
  FakeReceiver stripe;
  // Stripe gives whole cents and Unix seconds: 12100 becomes 121.00, and 1714557600 is 10:00 UTC
  // on 2024-05-01. A succeeded status is not enough, as ch_2 has paid set to false and is not
  // booked; the last charge has an empty id, so it could not be recognised on a later run.
  stripe.script({{200,
                  R"({"data":[
    {"id":"ch_1","status":"succeeded","paid":true,"amount":12100,"created":1714557600,
     "metadata":{"invoice_number":"2025-0001"}},
    {"id":"ch_2","status":"succeeded","paid":false,"amount":100,"description":"Invoice 2025-0002"},
    {"id":"","status":"succeeded","paid":true,"description":"Invoice 2025-0002"}]})",
                  {}}});
  const auto id = add_integration("stripe", api_base(stripe), R"({"secret_key":"sk_1"})");
  EXPECT_EQ(sync(id).body,
            R"j({"note":"1 betaling(en)","processed":1,"skipped":1,"status":"synced"})j");
  EXPECT_EQ(text("SELECT invoice_id || ':' || amount || ':' || paid_on || ':' || method FROM "
                 "payments"),
            "inv1:121.00:2024-05-01:stripe");
  EXPECT_EQ(sync(id).body,
            R"j({"note":"0 betaling(en)","processed":0,"skipped":1,"status":"synced"})j");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
  EXPECT_EQ(stripe.requests().at(0).target, "/v1/charges?limit=100");
  EXPECT_EQ(stripe.requests().at(0).header("Authorization"), "Bearer sk_1");
}

TEST_F(ConnectorSyncTest, APaymentIsBookedWholeOrNotAtAll) {
  add_open_invoices();
  FakeReceiver mollie;
  mollie.script({{200, std::string(kMolliePayments), {}}});
  const auto id = add_integration("mollie", api_base(mollie), R"({"api_key":"live_1"})");
  // Listening before the failing run starts, so an event that leaked out of it would be counted at
  // the end.
  FakeReceiver webhook;
  set("default", "webhook_url", webhook.url());
  set_secret("default", "webhook_secret", "whsec");
  // The reference cannot be written: the payment, the status and the event
  // go with it.
  exec(
      "CREATE TRIGGER no_refs BEFORE INSERT ON external_refs WHEN NEW.entity_type = "
      "'mollie_payment' BEGIN SELECT RAISE(ABORT, 'vol'); END");
  const auto failed = sync(id);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
  // Both invoices are back at sent, so the status change was rolled back together with the
  // payment.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE status = 'sent'"), 2);
  // The log entry itself survives the rollback, so it must be written outside the transaction that
  // failed. Its note holds the storage error, and the counts are zero.
  EXPECT_EQ(runs(id), std::vector<std::string>{"error|0|0|Storage(\"vol\")"});

  // With the trigger gone, the same payments are booked in full, which shows that the failed run
  // left nothing behind that marks them as done.
  exec("DROP TRIGGER no_refs");
  EXPECT_EQ(sync(id).body,
            R"j({"note":"2 betaling(en)","processed":2,"skipped":2,"status":"synced"})j");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 2);
  // One invoice became paid, once: its event, and none of the failed run.
  webhook.wait_for_requests(1);
  // The wait above ends at the first event. This pause leaves time for a surplus one to arrive,
  // without which the count of one would prove little. The part payment on inv2 sends none.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto events = webhook.requests();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].body.find(R"("event":"invoice.paid")"), std::string::npos) << events[0].body;
  EXPECT_NE(events[0].body.find(R"("id":"inv1")"), std::string::npos) << events[0].body;
}

TEST_F(ConnectorSyncTest, AManualSyncAndATickTogetherBookEachPaymentOnce) {
  add_open_invoices();
  FakeReceiver mollie;
  mollie.script({{200, std::string(kMolliePayments), {}}});
  // With an interval and no earlier run, the integration is due at once, so the tick will pick it
  // up.
  const auto id = add_integration("mollie", api_base(mollie), R"({"api_key":"live_1"})", "default",
                                  /*interval=*/60);
  // Answers are held back so that the run that comes first stays inside its request while the
  // other one tries to start.
  mollie.hold();
  std::thread manual([&] { sync(id); });
  std::thread scheduled([&] {
    SchedulerOptions options;
    // Replaces the scheduler's pauses with nothing, so the tick does not slow the test down.
    options.sleep = [](std::chrono::seconds) {};
    scheduler_tick(*state_, options);
  });
  // One run asks; the other waits for the integration before it does.
  mollie.wait_for_requests(1);
  // Time in which the second run would send its own request if it did not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Must stay an EXPECT: a failing ASSERT would return while both threads are still joinable, and
  // destroying them then ends the whole program. The release must also come before the joins, or
  // the run that waits for its answer could not finish.
  EXPECT_EQ(mollie.requests().size(), 1u);
  mollie.release();
  manual.join();
  scheduled.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 2);
  auto recorded = runs(id);
  // Either thread may win, so the log is sorted before comparing. The run that comes second finds
  // both payments booked and reports 0.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"ok|0|2|0 betaling(en)", "ok|2|2|2 betaling(en)"}));
}

}  // namespace
}  // namespace brevano::api
