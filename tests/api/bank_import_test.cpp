// The bank-import group over HTTP against the real server: importing a
// statement (once per bank reference), the entries with their suggestions,
// the open invoices, and booking and ignoring entries, with the
// "invoice.paid" event delivered to a fake receiver on 127.0.0.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"
#include "net/fake_receiver.hpp"
#include "relations/relation.hpp"
#include "storage/bank.hpp"
#include "storage/payments.hpp"

namespace brevano::api {
namespace {

using brevano::testing::FakeReceiver;
using invoicing::DocKind;
using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// Three lines: a payment of invoice 2025-0001 by its relation, bank costs,
// and an unexplained credit with one decimal.
constexpr std::string_view kStatement =
    ":20:STMT-1\r\n:25:NL91ABNA0417164300\r\n:28C:00001/001\r\n:60F:C250301EUR0,00\r\n"
    ":61:2503050305C121,00NTRFNONREF\r\n"
    ":86:/EREF/E2E-7/IBAN/NL02RABO0123456789/NAME/J. Jansen BV/REMI/Factuur 2025-0001\r\n"
    ":61:250306D12,50NTRF\r\n:86:/REMI/Bankkosten\r\n"
    ":61:250307C1250,5\r\n:86:Onbekende betaling\r\n:62F:C250307EUR1358,00\r\n";

// Escapes the quote, the backslash, tab, carriage return and line feed. Other control characters
// would pass unescaped and make the JSON invalid, so a statement holding one needs a further case
// here. Bytes outside ASCII pass as they are.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t found = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

// The server runs in single-user mode, so the requests of these tests need no session token. The
// helpers that read storage directly use the same pool_ the fixture holds and look in the company
// "default" unless told otherwise.
class BankImportTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    auto jansen = relation_of("default", "000001", "Jansen");
    // The IBAN is stored with spaces, while the statements carry it without. The "iban" reason
    // expected in EntriesWithTheirSuggestions therefore depends on a comparison that ignores them.
    jansen.iban = "NL02 RABO 0123 4567 89";
    add_relation(jansen);
    start(/*single_user=*/true);
  }

  // The extra text is put in front of "content" as it stands, so it must be empty or whole JSON
  // members that end in a comma, such as "filename":"x", with the comma included.
  Answer import(std::string_view content, std::string_view extra = "") {
    return post("/api/v1/bankimport",
                "{" + std::string(extra) + R"("content":)" + json_text(content) + "}");
  }
  // The id of the entry with that amount.
  std::string entry_id(std::string_view amount) {
    // The amount is compared as stored text, so it must be written with the entry's own decimals:
    // "1250.5" finds the row, "1250.50" does not. The company is not part of the query, so a test
    // should keep its amounts distinct. Without a row the test is marked failed and the id is
    // empty.
    auto id = pool_->fetch_one(
        "SELECT id FROM bank_entries WHERE amount = ?1",
        [](storage::Row& row) { return row.text_at(0); }, amount);
    EXPECT_TRUE(id) << amount;
    return id.value_or("");
  }
  storage::BankEntry stored(std::string_view id, std::string_view company = "default") {
    // The outer value tells whether the read worked, the inner one whether the entry exists. If
    // either fails, the test is marked failed and gets an empty entry, so the caller's checks
    // still run without reading an absent value.
    auto entry = storage::get_bank_entry(*pool_, company, id);
    EXPECT_TRUE(entry && *entry) << id;
    return entry && *entry ? **entry : storage::BankEntry{};
  }
  // The body names no company, so this confirms in the default one. Tests for another company
  // write the request out themselves.
  Answer confirm(std::string_view entry, std::string_view invoice) {
    return post("/api/v1/bankimport/entries/" + std::string(entry) + "/confirm",
                R"({"invoice_id":")" + std::string(invoice) + R"("})");
  }
  std::vector<storage::Payment> payments(std::string_view invoice) {
    auto listed = storage::list_payments(*pool_, "default", invoice);
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<storage::Payment>{});
  }
};

TEST_F(BankImportTest, ImportStoresEachLineOnce) {
  const auto first = import(kStatement, R"("filename":"maart.sta",)");
  ASSERT_EQ(first.status, 200) << first.body;
  // The counts are matched as one digit each, so a statement of ten or more lines would need a
  // wider pattern.
  const std::regex answer(
      R"re(\{"account_iban":"NL91ABNA0417164300","imported":(\d),"skipped":(\d),"statement_id":"([0-9a-f]{32})","status":"imported"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first.body, m, answer)) << first.body;
  EXPECT_EQ(m[1], "3");
  EXPECT_EQ(m[2], "0");
  // The id is copied out because the next match refills m, whose parts point into the text that
  // was matched.
  const std::string statement_id = m[3];

  const auto again = import(kStatement);
  ASSERT_TRUE(std::regex_match(again.body, m, answer)) << again.body;
  EXPECT_EQ(m[1], "0");
  EXPECT_EQ(m[2], "3");
  EXPECT_NE(m[3], statement_id);
  // A statement is recorded for each import, even when all its lines are skipped as already known.
  // Only the entries are stored once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements WHERE filename IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements WHERE filename = 'maart.sta'"), 1);

  // The lines as read: amounts with their own decimals, debits negative.
  const auto costs = stored(entry_id("-12.50"));
  EXPECT_EQ(costs.description, "Bankkosten");
  EXPECT_EQ(costs.booked_on, "2025-03-06");
  EXPECT_EQ(costs.status, "unmatched");
  // The tagged parts of the :86: line go to fields of their own: /NAME/ to the counterparty,
  // /EREF/ to the reference and /REMI/ to the description. Without tags, as in "Onbekende
  // betaling", the whole text is the description.
  const auto paid = stored(entry_id("121.00"));
  EXPECT_EQ(paid.counterparty_name, "J. Jansen BV");
  EXPECT_EQ(paid.structured_ref, "E2E-7");
  EXPECT_EQ(stored(entry_id("1250.5")).description, "Onbekende betaling");
}

TEST_F(BankImportTest, ReferencesAreUniquePerCompany) {
  // A statement without account whose two lines carry the same reference.
  const std::string twice = ":61:250305C5,00\n:61:250305C5,00\n";
  // A position of 0 means that the answer starts with this text. Of the two equal lines the first
  // is stored and the second skipped, so duplicates are caught within one statement as well as
  // between two.
  EXPECT_EQ(import(twice).body.find(R"({"account_iban":null,"imported":1,"skipped":1,)"), 0u);
  // A blank company is the default one; another company stores its own.
  EXPECT_NE(import(twice, R"("company_id":"  ",)").body.find(R"("imported":0,"skipped":2)"),
            std::string::npos);
  EXPECT_NE(import(twice, R"("company_id":" acme ",)").body.find(R"("imported":1,"skipped":1)"),
            std::string::npos);
  // The company was sent as " acme " and is found under "acme", so the id is trimmed before
  // anything is stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_entries WHERE company_id = 'acme'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_entries WHERE company_id = 'default'"), 1);
}

TEST_F(BankImportTest, RefusedStatementsStoreNothing) {
  struct Case {
    std::string content;
    std::string key;
  };
  // The error "empty" is for a blank text, or for one whose format is recognised but gives no
  // entry: a :61: line that does not read, or a Stmt without content. The error "malformed" is for
  // a text with neither :61: nor Stmt, for XML that is not closed, and for a document that
  // declares an entity, even though its entry has an amount and a date.
  const std::vector<Case> cases = {
      {" \r\n\t ", "error.bankimport.empty"},
      {":20:no lines\n", "error.bankimport.malformed"},
      {":61:garbage\n", "error.bankimport.empty"},
      {"<Document><Stmt/></Document>", "error.bankimport.empty"},
      {"<Document><GrpHdr/></Document>", "error.bankimport.malformed"},
      {"<!DOCTYPE d [<!ENTITY e \"x\">]><Document><Stmt><Ntry><Amt>1</Amt><ValDt><Dt>2025-01-01"
       "</Dt></ValDt><Ustrd>&e;</Ustrd></Ntry></Stmt></Document>",
       "error.bankimport.malformed"},
      {"<Document><Stmt>", "error.bankimport.malformed"},
  };
  for (const auto& c : cases) {
    const auto answer = import(c.content);
    EXPECT_EQ(answer.status, 400) << c.content;
    EXPECT_EQ(answer.body, error_body(c.key)) << c.content;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements"), 0);
  // A body without content, and its array form lacking it.
  EXPECT_EQ(post("/api/v1/bankimport", R"({"filename":"x"})").status, 422);
  // The 2 in the expected message is not the length of the array sent, which has one element.
  const auto short_array = post("/api/v1/bankimport", R"([null])");
  EXPECT_EQ(short_array.status, 422);
  EXPECT_NE(short_array.body.find("invalid length 2, expected struct ImportBody with 3 elements"),
            std::string::npos)
      << short_array.body;
}

TEST_F(BankImportTest, ImportsCountAgainstTheHeavyLimit) {
  // SetUp has already started the server with its usual limit, so it is stopped and started again
  // with room for one heavy request. The second import brings a different line, so its 429 cannot
  // come from a duplicate.
  server_->stop();
  start(/*single_user=*/true, /*heavy_max=*/1);
  EXPECT_EQ(import(":61:250305C5,00\n").status, 200);
  const auto limited = import(":61:250306C5,00\n");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, error_body("error.rate_limited"));
}

// Adds three open invoices and three documents that must stay out of the list and the suggestions:
// a draft without a number, a quote and an invoice paid in full.
class BankEntriesTest : public BankImportTest {
 protected:
  void SetUp() override {
    BankImportTest::SetUp();
    // Created one after another: the newest is listed first among equals.
    add_document("default", "inv10", DocKind::Invoice, "2024-0010");
    // The order of creation differs from the order of the numbers, so a list in the order of
    // insertion cannot pass for one sorted by number.
    add_document("default", "inv02", DocKind::Invoice, "2024-0002");
    add_document("default", "inv23", DocKind::Invoice, "2023-0100");
    add_document("default", "draft", DocKind::Invoice, std::nullopt);
    add_document("default", "quote", DocKind::Quote, "OFF-2024-0001");
    add_document("default", "paid", DocKind::Invoice, "2024-0003");
    EXPECT_TRUE(storage::record_payment(*pool_, "default", "paid", "121.00", "2025-01-01", "bank",
                                        std::nullopt));
    // A part payment leaves 100.00 of 121.00 open. This keeps inv02 in the list but takes away its
    // exact match with a credit of 121.00. The amount is written without decimals, and the sum
    // must still come out as 100.00.
    EXPECT_TRUE(storage::record_payment(*pool_, "default", "inv02", "21", "2025-01-01", "bank",
                                        std::nullopt));
  }
};

TEST_F(BankEntriesTest, OpenInvoicesByNumber) {
  const auto answer = get("/api/v1/bankimport/open-invoices");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.body,
      R"({"items":[)"
      R"({"invoice_id":"inv23","number":"2023-0100","outstanding":"121.00","relation_name":"Jansen"},)"
      R"({"invoice_id":"inv02","number":"2024-0002","outstanding":"100.00","relation_name":"Jansen"},)"
      R"({"invoice_id":"inv10","number":"2024-0010","outstanding":"121.00","relation_name":"Jansen"}]})");
  // A deleted relation leaves its invoices open, without a name.
  exec("DELETE FROM relations");
  // Only the name is lost with the relation, so the invoices must not be selected through a join
  // that drops those without one.
  EXPECT_NE(get("/api/v1/bankimport/open-invoices").body.find(R"("relation_name":null)"),
            std::string::npos);
  EXPECT_EQ(get("/api/v1/bankimport/open-invoices?company_id=other").body, R"({"items":[]})");
}

TEST_F(BankEntriesTest, EntriesWithTheirSuggestions) {
  ASSERT_EQ(import(":25:NL91\n"
                   ":61:250305C121,00\n:86:/IBAN/NL02RABO0123456789/NAME/J. Jansen BV/REMI/Factuur "
                   "2024-0010\n"
                   ":61:250306D121,00\n:86:/REMI/2024-0010\n"
                   ":61:250307C0,00\n")
                .status,
            200);
  const auto answer = get("/api/v1/bankimport/entries");
  ASSERT_EQ(answer.status, 200);
  const std::string credit_id = entry_id("121.00");
  // All three invoices share the relation's IBAN and name, which gives inv02 its 30. The open
  // amount of 121.00 brings inv23 to 60, and the number in the description brings inv10 to 100.
  // The candidates are expected from the highest score down.
  const std::string expected_credit =
      R"({"amount":"121.00","booked_on":"2025-03-05","candidates":[)"
      R"({"invoice_id":"inv10","number":"2024-0010","reasons":["invoice_number","amount_exact","iban","name"],"score":100},)"
      R"({"invoice_id":"inv23","number":"2023-0100","reasons":["amount_exact","iban","name"],"score":60},)"
      R"({"invoice_id":"inv02","number":"2024-0002","reasons":["iban","name"],"score":30}],)"
      R"("counterparty_iban":"NL02RABO0123456789","counterparty_name":"J. Jansen BV","currency":"EUR",)"
      R"("description":"Factuur 2024-0010","id":")" +
      credit_id + R"(","matched_invoice_id":null,"status":"unmatched","structured_ref":null})";
  EXPECT_NE(answer.body.find(expected_credit), std::string::npos) << answer.body;
  // Newest booking first; debits and zero amounts get no suggestions.
  const auto zero = answer.body.find(R"({"amount":"0.00")");
  const auto debit = answer.body.find(R"({"amount":"-121.00")");
  const auto credit = answer.body.find(R"({"amount":"121.00")");
  // A text that is not found gives npos, the largest position, so a missing zero or debit entry
  // fails this comparison. A missing credit would not, but the check of the whole credit entry
  // above catches that.
  EXPECT_TRUE(zero < debit && debit < credit) << answer.body;
  EXPECT_NE(answer.body.find(R"({"amount":"0.00","booked_on":"2025-03-07","candidates":[],)"),
            std::string::npos);
  EXPECT_NE(answer.body.find(R"({"amount":"-121.00","booked_on":"2025-03-06","candidates":[],)"),
            std::string::npos);

  // Stored rows that do not read: listed as stored, never failing.
  exec("UPDATE bank_entries SET amount = 'abc' WHERE amount = '0.00'");
  exec("UPDATE bank_entries SET booked_on = 'soon' WHERE amount = '121.00'");
  // An amount that does not read leaves the entry without suggestions. A date that does not read
  // takes nothing away, since the credit keeps its candidates.
  const auto odd = get("/api/v1/bankimport/entries");
  EXPECT_EQ(odd.status, 200);
  EXPECT_NE(odd.body.find(R"({"amount":"abc","booked_on":"2025-03-07","candidates":[])"),
            std::string::npos);
  EXPECT_NE(
      odd.body.find(R"({"amount":"121.00","booked_on":"soon","candidates":[{"invoice_id":"inv10")"),
      std::string::npos)
      << odd.body;

  // By status: booked entries carry no suggestions; an empty status lists all.
  ASSERT_EQ(confirm(credit_id, "inv10").status, 200);
  const auto booked = get("/api/v1/bankimport/entries?status=booked");
  EXPECT_NE(booked.body.find(R"("candidates":[],)"), std::string::npos);
  EXPECT_NE(booked.body.find(R"("matched_invoice_id":"inv10","status":"booked")"),
            std::string::npos);
  const auto all = get("/api/v1/bankimport/entries?status=").body;
  EXPECT_EQ(occurrences(all, R"("status":")"), 3u) << all;
  // Leaving the status out is not the same as sending it empty: without it the booked entry is
  // left out, so two of the three entries remain.
  EXPECT_EQ(occurrences(get("/api/v1/bankimport/entries").body, R"("status":")"), 2u);
  EXPECT_EQ(get("/api/v1/bankimport/entries?company_id=other").body, R"({"items":[]})");
  // A parameter given twice is refused rather than one of the two values being picked.
  EXPECT_EQ(get("/api/v1/bankimport/entries?status=a&status=b").status, 400);
}

// Sets one invoice of 121.00 against four entries: a credit of exactly that amount, a smaller one,
// a larger one and a debit. Each test takes the entry it needs by its amount.
class ConfirmTest : public BankImportTest {
 protected:
  void SetUp() override {
    BankImportTest::SetUp();
    add_document("default", "inv", DocKind::Invoice, "2025-0001");  // gross 121.00
    EXPECT_EQ(import(":61:250305C121,00\n:86:/EREF/RF18/REMI/a\n"
                     ":61:250306C40,00\n:86:/EREF/E-40/REMI/b\n"
                     ":61:250307C150,00\n"
                     ":61:250308D5,00\n")
                  .status,
              200);
    // References as a row may hold them: spaces around, or nothing else.
    exec("UPDATE bank_entries SET structured_ref = '  RF18 ' WHERE amount = '121.00'");
    exec("UPDATE bank_entries SET structured_ref = '   ' WHERE amount = '40.00'");
  }
  // Waits (a minute at most) for `count` deliveries, then a moment longer
  // so that a stray one would show.
  std::vector<brevano::testing::ReceivedRequest> received(FakeReceiver& receiver,
                                                          std::size_t count) {
    for (int i = 0; i < 600 && receiver.requests().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return receiver.requests();
  }
};

TEST_F(ConfirmTest, ConfirmingBooksThePaymentOnceAndAnnouncesIt) {
  FakeReceiver receiver;
  set("default", "webhook_url", receiver.url());
  // The server is already running when the webhook is set, so the delivery below arrives only if
  // the settings are read after the start.
  set_secret("default", "webhook_secret", "whsec");
  const auto id = entry_id("121.00");
  const auto first = confirm(id, "inv");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(
      first.body,
      R"({"invoice_id":"inv","invoice_status":"paid","open":"0.00","paid":"121.00","status":"booked"})");
  const auto entry = stored(id);
  EXPECT_EQ(entry.status, "booked");
  EXPECT_EQ(entry.matched_invoice_id, "inv");
  const auto booked = payments("inv");
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].amount, "121.00");
  // The payment takes the booking date of the bank entry, not the day on which it is confirmed.
  EXPECT_EQ(booked[0].paid_on, "2025-03-05");
  EXPECT_EQ(booked[0].method, "bank");
  EXPECT_EQ(booked[0].reference, "  RF18 ");  // as stored, spaces and all

  const auto second = confirm(id, "inv");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, error_body("error.bankimport.already_booked"));
  EXPECT_EQ(payments("inv").size(), 1u);

  // The deliveries are read after the second confirmation too, so an event sent for the refused
  // one would show up as a second request.
  const auto seen = received(receiver, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      seen[0].body,
      std::regex(R"re(\{"event":"invoice\.paid",.*"id":"inv",.*"status":"paid".*\})re")))
      << seen[0].body;
}

TEST_F(ConfirmTest, TenConcurrentConfirmationsBookOnePayment) {
  const auto id = entry_id("121.00");
  std::vector<int> statuses(10);
  std::vector<std::thread> threads;
  for (auto& status : statuses) {
    // Each thread writes to its own element. The vector has its full size before the first thread
    // starts and does not grow, so the references stay valid, and the values are read only after
    // every join.
    threads.emplace_back([&, id] { status = confirm(id, "inv").status; });
  }
  for (auto& thread : threads) thread.join();
  // The entry must be claimed in one step. If its status were read first and changed later,
  // several threads could find it unbooked and each add a payment.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 9);
  EXPECT_EQ(payments("inv").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = 'inv' AND status = 'paid'"), 1);
}

TEST_F(ConfirmTest, PartialOverAndIgnoredEntries) {
  const auto partial = confirm(entry_id("40.00"), "inv");
  EXPECT_EQ(
      partial.body,
      R"({"invoice_id":"inv","invoice_status":"partially_paid","open":"81.00","paid":"40.00","status":"booked"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = 'inv' AND status = 'partially_paid'"),
            1);
  // A reference of spaces books as "bankimport".
  EXPECT_EQ(payments("inv")[0].reference, "bankimport");

  // An ignored entry can be booked; the full amount, more than is open.
  const auto over = entry_id("150.00");
  EXPECT_EQ(post("/api/v1/bankimport/entries/" + over + "/ignore", "{}").body,
            R"({"status":"ignored"})");
  // The payments are 40.00 and 150.00, together 190.00, so the open amount is 121.00 - 190.00 =
  // -69.00. An overpayment is neither refused nor cut down to what was open, and the invoice
  // counts as paid.
  EXPECT_EQ(
      confirm(over, "inv").body,
      R"({"invoice_id":"inv","invoice_status":"paid","open":"-69.00","paid":"190.00","status":"booked"})");

  // An ignored entry is ignored again; an id no entry has all the same.
  const auto unbooked = entry_id("121.00");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(
        post("/api/v1/bankimport/entries/" + unbooked + "/ignore", R"({"company_id":null})").body,
        R"({"status":"ignored"})");
  }
  EXPECT_EQ(stored(unbooked).status, "ignored");
  EXPECT_EQ(post("/api/v1/bankimport/entries/nope/ignore", R"([null])").body,
            R"({"status":"ignored"})");
  // An object may leave the company out, as "{}" does above, but the array form must hold its one
  // element, even if that is null.
  EXPECT_EQ(post("/api/v1/bankimport/entries/nope/ignore", "[]").status, 422);
}

// A booked entry is not ignored, so its one receipt is never booked twice:
// the refusal is the one confirming it again gets, and nothing changes.
TEST_F(ConfirmTest, ABookedEntryIsNotIgnored) {
  const auto id = entry_id("121.00");
  ASSERT_EQ(confirm(id, "inv").status, 200);
  const auto ignored = post("/api/v1/bankimport/entries/" + id + "/ignore", "{}");
  EXPECT_EQ(ignored.status, 400);
  EXPECT_EQ(ignored.body, error_body("error.bankimport.already_booked"));
  EXPECT_EQ(stored(id).status, "booked");
  EXPECT_EQ(stored(id).matched_invoice_id, "inv");
  // An ignored entry can be booked, so if the refused request had changed the status after all,
  // this confirmation would add a second payment.
  EXPECT_EQ(confirm(id, "inv").body, error_body("error.bankimport.already_booked"));
  EXPECT_EQ(payments("inv").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = 'inv' AND status = 'paid'"), 1);
}

// Ignoring and confirming one entry at the same time: whichever comes
// first, the entry ends booked with exactly one payment.
TEST_F(ConfirmTest, AnIgnoreRacingAConfirmationLeavesTheEntryBooked) {
  std::string statement;
  // Each line has its own day and amount, from 250401C1,00 to 250410C10,00, so none is skipped as
  // a duplicate. The dates in April keep them apart from the March entries of SetUp in the query
  // below.
  for (int day = 1; day <= 10; ++day) statement += fmt::format(":61:2504{:02}C{},00\n", day, day);
  ASSERT_EQ(import(statement).status, 200);
  auto ids = pool_->fetch_all("SELECT id FROM bank_entries WHERE booked_on LIKE '2025-04-%'",
                              [](storage::Row& row) { return row.text_at(0); });
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 10u);
  for (const auto& id : *ids) {
    Answer confirmed;
    Answer ignored;
    // Each thread fills its own answer, and both are read only after the joins.
    std::thread confirmer([&] { confirmed = confirm(id, "inv"); });
    std::thread ignorer(
        [&] { ignored = post("/api/v1/bankimport/entries/" + id + "/ignore", "{}"); });
    confirmer.join();
    ignorer.join();
    // The confirmation succeeds in either order. If the ignore comes first, the ignored entry can
    // still be booked; if it comes second, it is refused. Only the answer to the ignore depends on
    // the race.
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_TRUE(ignored.body == R"({"status":"ignored"})" ||
                ignored.body == error_body("error.bankimport.already_booked"))
        << ignored.body;
    EXPECT_EQ(stored(id).status, "booked");
  }
  EXPECT_EQ(payments("inv").size(), 10u);
}

TEST_F(ConfirmTest, RefusalsInTheirOrder) {
  add_document("default", "draft", DocKind::Invoice, std::nullopt);
  struct Case {
    std::string entry;
    std::string invoice;
    int status;
    std::string key;
  };
  // A refusal must leave the entry as it was, which also lets two rows use the same credit of
  // 121.00. The counts after the loop check that no payment was added and no status changed.
  const std::vector<Case> cases = {
      {"nope", "inv", 404, "error.not_found"},
      // A debit is refused before the document is looked up.
      {entry_id("-5.00"), "missing", 400, "error.bankimport.not_credit"},
      {entry_id("121.00"), "missing", 404, "error.not_found"},
      {entry_id("121.00"), "draft", 400, "error.payment.not_finalized"},
  };
  for (const auto& c : cases) {
    const auto answer = confirm(c.entry, c.invoice);
    EXPECT_EQ(answer.status, c.status) << c.entry << " " << c.invoice;
    EXPECT_EQ(answer.body, error_body(c.key));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_entries WHERE status <> 'unmatched'"), 0);
  // Another company's entry is not found.
  EXPECT_EQ(post("/api/v1/bankimport/entries/" + entry_id("121.00") + "/confirm",
                 R"({"company_id":"acme","invoice_id":"inv"})")
                .status,
            404);
  // The invoice id is missing and the entry does not exist, yet the answer is 422 and not 404: the
  // body is checked before the entry is looked up.
  EXPECT_EQ(post("/api/v1/bankimport/entries/x/confirm", R"({"company_id":"acme"})").status, 422);
}

TEST_F(ConfirmTest, AFailedPaymentPutsTheEntryBackAFailedRefreshDoesNot) {
  const auto id = entry_id("121.00");
  // The trigger makes the insert of the payment fail. The entry must then be free again, with no
  // invoice attached, or the receipt could never be booked.
  exec(
      "CREATE TRIGGER no_payments BEFORE INSERT ON payments BEGIN SELECT RAISE(ABORT, 'full'); "
      "END");
  const auto refused = confirm(id, "inv");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(stored(id).status, "unmatched");
  EXPECT_EQ(stored(id).matched_invoice_id, std::nullopt);

  exec("DROP TRIGGER no_payments");
  exec(
      "CREATE TRIGGER no_status BEFORE UPDATE OF status ON invoices BEGIN SELECT RAISE(ABORT, "
      "'full'); END");
  // Here the payment is stored and only the update of the invoice's status fails. The answer is
  // 500 all the same, but the entry must stay booked: putting it back would let the next
  // confirmation book the same receipt twice.
  EXPECT_EQ(confirm(id, "inv").status, 500);
  EXPECT_EQ(stored(id).status, "booked");
  EXPECT_EQ(payments("inv").size(), 1u);
  // The payment exists: confirming again books nothing more.
  exec("DROP TRIGGER no_status");
  EXPECT_EQ(confirm(id, "inv").body, error_body("error.bankimport.already_booked"));
  EXPECT_EQ(payments("inv").size(), 1u);
}

}  // namespace
}  // namespace brevano::api
