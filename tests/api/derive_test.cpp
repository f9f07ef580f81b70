// Derived drafts over HTTP against the real server and a fresh database:
// conversion, duplicate, deposit invoices and collective invoices, with
// what they copy, what they refuse and that their sources stay unchanged.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "relations/relation.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::api {
namespace {

using invoicing::Invoice;
using testing::Answer;
using testing::ApiTest;
using testing::created_id;
using testing::error_body;

// One invoice line as JSON, with quantity 1 so that the unit price is also the line amount. The
// extra text is pasted in unchanged before the closing brace and must begin with its own comma.
std::string item(int nr, std::string_view price, std::string_view vat = "standard",
                 std::string_view extra = "") {
  return R"({"line_nr":)" + std::to_string(nr) + R"(,"description":"Regel )" + std::to_string(nr) +
         R"(","quantity":"1","unit_price":")" + std::string(price) + R"(","vat":")" +
         std::string(vat) + "\"" + std::string(extra) + "}";
}
// A heading line without quantity or price. It still carries the standard rate, which matters when
// a deposit groups the lines by VAT.
std::string text_line(int nr) {
  return R"({"line_nr":)" + std::to_string(nr) +
         R"(,"line_type":"text","description":"Kop","quantity":"","unit_price":"","vat":"standard"})";
}

// One line as "nr|type|description|quantity|unit_price|vat|discount".
std::string summary(const invoicing::InvoiceLine& line) {
  return std::to_string(line.line_nr) + "|" + std::string(invoicing::to_text(line.line_type)) +
         "|" + line.description + "|" + line.quantity + "|" + line.unit_price + "|" +
         std::string(invoicing::to_text(line.vat)) + "|" + line.discount_pct.value_or("-");
}

// Documents are made and acted on over HTTP but read back straight from the database, so the tests
// compare what was really stored and not what a response claims.
class DeriveTest : public ApiTest {
 protected:
  // The base class prepares the database, so it runs first; the relations must exist before any
  // invoice names them. R1 and r1 differ only in case, for the test that must not confuse them,
  // and acme has its own 000001 so that create works for both companies.
  void SetUp() override {
    ApiTest::SetUp();
    add_relation("default", "000001");
    add_relation("default", "000002");
    add_relation("default", "R1");
    add_relation("default", "r1");
    add_relation("acme", "000001");
    start(/*single_user=*/true);
  }

  // Creates a document from its lines and further members; its id.
  std::string create(std::string_view lines, std::string_view extra = "",
                     std::string_view company = "default") {
    // The object is left open here so that extra members can follow; the closing brace is added in
    // the post. The fixed issue date is why the first finalized invoice is numbered 2025-0001.
    std::string body =
        R"({"relation_id":"000001","issue_date":"2025-02-10","lines":[)" + std::string(lines) + "]";
    if (!extra.empty()) body += "," + std::string(extra);
    return created_id(post("/api/v1/invoices?company_id=" + std::string(company), body + "}"));
  }
  // Creates a document and finalizes it. It uses EXPECT because an ASSERT is not allowed in a
  // function that returns a value.
  std::string finalized(std::string_view lines, std::string_view extra = "") {
    const auto id = create(lines, extra);
    EXPECT_EQ(post("/api/v1/invoices/" + id + "/finalize", "").status, 200);
    return id;
  }

  Invoice stored(std::string_view id, std::string_view company = "default") {
    storage::SqliteInvoiceRepository repository(*pool_);
    // Two checks in one: the read itself may fail, or it may succeed and find nothing. Either way
    // the test is marked as failed and goes on with an empty invoice instead of dereferencing
    // nothing.
    auto loaded = repository.get(company, id);
    EXPECT_TRUE(loaded && *loaded) << id;
    return loaded && *loaded ? **loaded : Invoice{};
  }
  // Reads from the default company only.
  std::vector<std::string> lines_of(std::string_view id) {
    std::vector<std::string> out;
    for (const auto& line : stored(id).lines) out.push_back(summary(line));
    return out;
  }
  // Posts an action on one document with an empty body. The query must bring its own question
  // mark.
  Answer act(std::string_view id, std::string_view action, std::string_view query = "") {
    return post(
        "/api/v1/invoices/" + std::string(id) + "/" + std::string(action) + std::string(query), "");
  }
  Answer collect(std::string_view body, std::string_view query = "") {
    return post("/api/v1/invoices/collect" + std::string(query), body);
  }

  // Read once when the fixture is built and compared with the dates the server puts on new
  // documents.
  const core::Date today_ = core::today_local();
};

// --- conversion and duplicate ---

TEST_F(DeriveTest, ConversionTargetIsReadExactly) {
  const auto source = create(item(1, "100.00"));
  struct Case {
    std::string query;
    std::string kind;
  };
  // The target is matched letter for letter: other case, a leading space or no value gives an
  // invoice, not an error. One draft can be converted any number of times, as all seven cases
  // share the source.
  const Case cases[] = {{"", "invoice"},
                        {"?to=Quote", "invoice"},
                        {"?to=%20quote", "invoice"},
                        {"?to=", "invoice"},
                        {"?to=quote", "quote"},
                        {"?to=order", "order"},
                        {"?to=credit_note", "credit_note"}};
  for (const auto& c : cases) {
    const auto answer = act(source, "convert", c.query);
    ASSERT_EQ(answer.status, 200) << c.query << answer.body;
    const auto id = created_id(answer);
    // "converted" describes the action; the new document itself is stored as a draft.
    EXPECT_EQ(answer.body,
              R"({"id":")" + id + R"(","kind":")" + c.kind + R"(","status":"converted"})");
    EXPECT_EQ(invoicing::to_text(stored(id).kind), c.kind) << c.query;
  }
}

TEST_F(DeriveTest, ConversionKeepsEverythingButKindNumberAndStatus) {
  // The source sets as many members as it can, among them a line discount, a text line and a
  // negative price, so that the full comparison below notices anything lost on the way.
  const auto source =
      finalized(item(1, "100.00", "standard", R"(,"discount_pct":"5","unit":"uur")") + "," +
                    text_line(2) + "," + item(3, "-20", "reduced"),
                R"("due_date":"2025-03-12","reference":"PO-7","notes":"n","currency":"USD",)"
                R"("discount_pct":"2","prices_include_vat":true)");
  // Paying the source shows that neither its paid status nor its payment passes to the new
  // document.
  ASSERT_EQ(act(source, "mark-paid").status, 200);
  const Invoice before = stored(source);
  const auto id = created_id(act(source, "convert", "?to=credit_note"));

  // Starts from a full copy and changes only what may differ, so a member added to Invoice later
  // is covered too. The issue date stays that of the source, unlike in a duplicate.
  Invoice expected = before;
  expected.id = id;
  expected.kind = invoicing::DocKind::CreditNote;
  expected.number.reset();
  expected.source_id = source;
  expected.status = invoicing::InvoiceStatus::Draft;
  EXPECT_EQ(stored(id), expected);
  EXPECT_EQ(stored(source), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE invoice_id = '" + id + "'"), 0);
}

TEST_F(DeriveTest, DuplicateIsTodaysDraftWithoutLink) {
  // A quote is converted first so that the document to duplicate has a source_id, which the
  // duplicate must drop.
  const auto source = create(item(1, "100.00"), R"("due_date":"2025-03-12","kind":"quote")");
  const auto converted = created_id(act(source, "convert"));
  const auto answer = act(converted, "duplicate");
  const auto id = created_id(answer);
  EXPECT_EQ(answer.body, R"({"id":")" + id + R"(","status":"duplicated"})");

  Invoice expected = stored(converted);
  expected.id = id;
  expected.source_id.reset();
  expected.issue_date = today_;  // the old due date stays, even before it
  EXPECT_EQ(stored(id), expected);
  // The conversion of a duplicate points to the duplicate.
  EXPECT_EQ(stored(created_id(act(id, "convert"))).source_id, id);
}

// The switches are checked against the requested kind before the document is looked up. Changing
// that order would turn the answer for an unknown id into error.not_found.
TEST_F(DeriveTest, KindSwitchGuardsTheTargetOnlyAndBeforeTheLookUp) {
  const auto existing = create(item(1, "1"), R"("kind":"quote")");
  set("default", "enable_orders", "false");
  set("default", "enable_quotes", "false");
  // Switched off, a quote is still duplicated: the switch guards targets.
  EXPECT_EQ(act(existing, "duplicate").status, 200);

  for (const auto* id : {existing.c_str(), "no-such-id"}) {
    const auto answer = act(id, "convert", "?to=order");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, error_body("error.invoice.kind_disabled"));
  }
  // Still allowed with orders and quotes both off; the source is itself a quote.
  EXPECT_EQ(act(existing, "convert", "?to=credit_note").status, 200);
  set("default", "enable_orders", "False");
  // Only the exact text "false" switches a kind off; "False" leaves orders enabled.
  EXPECT_EQ(act(existing, "convert", "?to=order").status, 200);
}

TEST_F(DeriveTest, ConversionAndDuplicateRefusals) {
  const auto theirs = create(item(1, "1"), "", "acme");
  const auto empty = create(item(1, "1"));
  // Emptied directly in the database, to reach the refusal of a source without lines.
  exec("DELETE FROM invoice_lines WHERE invoice_id = '" + empty + "'");
  for (const char* action : {"convert", "duplicate"}) {
    EXPECT_EQ(act("no-such-id", action).body, error_body("error.not_found")) << action;
    // Another company's document gets the same 404 as a missing one. With the right company it is
    // found, even with a space before the name.
    EXPECT_EQ(act(theirs, action).status, 404) << action;
    EXPECT_EQ(act(theirs, action, "?company_id=%20acme").status, 200) << action;
    EXPECT_EQ(act(empty, action).body, error_body("error.invoice.no_lines")) << action;
  }
  // The two sources plus one conversion and one duplicate made for acme: no refused request left a
  // document behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 4);
  // A repeated query key is refused before the handler.
  EXPECT_EQ(act(theirs, "convert", "?to=order&to=quote").status, 400);
}

// --- deposit invoices ---

TEST_F(DeriveTest, DepositPercentageIsCheckedFirst) {
  const auto source = create(item(1, "100.00"));
  // In the last query %25 is an encoded percent sign, so the value read is "50%", which is not a
  // number.
  const char* refused[] = {"",         "?pct=",     "?pct=0", "?pct=-10", "?pct=100.01",
                           "?pct=abc", "?pct=50%25"};
  for (const char* query : refused) {
    for (const auto* id : {source.c_str(), "no-such-id"}) {
      const auto answer = act(id, "deposit", query);
      EXPECT_EQ(answer.status, 400) << query;
      EXPECT_EQ(answer.body, error_body("error.deposit.invalid_pct")) << query;
    }
  }
  struct Case {
    std::string query;
    std::string line;
  };
  // The percentage is read as a number and written back in its shortest form: 12.50 becomes 12.5
  // and 2.5e1 becomes 25. The price keeps two decimals, and a draft source is named by its id.
  const Case accepted[] = {
      {"?pct=100", "1|item|Termijn 100% van " + source + "|1|100.00|standard|-"},
      {"?pct=%2025%20", "1|item|Termijn 25% van " + source + "|1|25.00|standard|-"},
      {"?pct=12.50", "1|item|Termijn 12.5% van " + source + "|1|12.50|standard|-"},
      {"?pct=2.5e1", "1|item|Termijn 25% van " + source + "|1|25.00|standard|-"},
      {"?pct=0.5", "1|item|Termijn 0.5% van " + source + "|1|0.50|standard|-"},
  };
  for (const auto& c : accepted) {
    const auto answer = act(source, "deposit", c.query);
    const auto id = created_id(answer);
    EXPECT_EQ(answer.body, R"({"id":")" + id + R"(","status":"created"})");
    EXPECT_EQ(lines_of(id), std::vector<std::string>{c.line}) << c.query;
  }
  // One deposit for each accepted percentage and none for the refused ones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE source_id = '" + source + "'"), 5);
}

// A deposit has one line per VAT rate with something to bill, in the order in which the source
// first uses the rates. The rate is added to the description when the source has more than one
// group.
TEST_F(DeriveTest, DepositBillsEachVatGroupOfTheSource) {
  struct Case {
    std::string name;
    std::string lines;
    std::string extra;
    std::string pct;
    std::vector<std::string> billed;  // "amount|vat|suffix"
  };
  // Reduced is used twice, 10.00 + 10.00, and half of that is 10.00. The text line opens a
  // standard group of zero, which is not billed but still causes the suffix. Ties round to the
  // even cent: 5.025 gives 5.02 and 5.075 gives 5.08. The document discount goes off first,
  // 1000.00 to 900.00, and VAT is taken out of 121.00 before the share is computed.
  const Case cases[] = {
      {"one group", item(1, "100.00"), "", "30", {"30.00|standard|"}},
      {"two groups in order of first use",
       item(1, "10.00", "reduced") + "," + item(2, "100.00") + "," + item(3, "10.00", "reduced"),
       "",
       "50",
       {"10.00|reduced| (reduced)", "50.00|standard| (standard)"}},
      {"a text line forms an empty group",
       text_line(1) + "," + item(2, "10.00", "reduced"),
       "",
       "50",
       {"5.00|reduced| (reduced)"}},
      {"half to even down", item(1, "10.05"), "", "50", {"5.02|standard|"}},
      {"half to even up", item(1, "10.15"), "", "50", {"5.08|standard|"}},
      {"after the document discount",
       item(1, "1000.00"),
       R"("discount_pct":"10")",
       "50",
       {"450.00|standard|"}},
      {"net of prices with VAT",
       item(1, "121.00"),
       R"("prices_include_vat":true)",
       "50",
       {"50.00|standard|"}},
      {"exempt and reverse groups",
       item(1, "80.00", "exempt") + "," + item(2, "40.00", "reverse"),
       "",
       "25",
       {"20.00|exempt| (exempt)", "10.00|reverse| (reverse)"}},
  };
  for (const auto& c : cases) {
    const auto source = create(c.lines, c.extra);
    const auto id = created_id(act(source, "deposit", "?pct=" + c.pct));
    std::vector<std::string> expected;
    int nr = 0;
    for (const auto& billed : c.billed) {
      // Splits at the first and the last bar. For "10.00|reduced| (reduced)" that gives 10.00,
      // reduced and " (reduced)"; with a single group the text after the last bar is empty.
      const auto a = billed.find('|'), b = billed.rfind('|');
      expected.push_back(std::to_string(++nr) + "|item|Termijn " + c.pct + "% van " + source +
                         billed.substr(b + 1) + "|1|" + billed.substr(0, a) + "|" +
                         billed.substr(a + 1, b - a - 1) + "|-");
    }
    EXPECT_EQ(lines_of(id), expected) << c.name;
  }
}

// Currency, reference and customer come from the source. The due date and oss_country do not, and
// the issue date is today's.
TEST_F(DeriveTest, DepositInvoiceHeaderAndUnchangedSource) {
  const auto source = finalized(item(1, "100.00"),
                                R"("due_date":"2025-03-12","reference":"PO-7",)"
                                R"("currency":"USD","oss_country":"DE","prices_include_vat":true)");
  ASSERT_EQ(act(source, "mark-paid").status, 200);
  const Invoice before = stored(source);
  const auto id = created_id(act(source, "deposit", "?pct=30"));

  const Invoice made = stored(id);
  EXPECT_EQ(made.kind, invoicing::DocKind::Invoice);
  EXPECT_EQ(made.status, invoicing::InvoiceStatus::Draft);
  EXPECT_EQ(made.number, std::nullopt);
  EXPECT_EQ(made.source_id, source);
  EXPECT_EQ(made.relation_id, "000001");
  EXPECT_EQ(made.issue_date, today_);
  EXPECT_EQ(made.due_date, std::nullopt);
  EXPECT_EQ(made.currency, "USD");
  EXPECT_EQ(made.reference, "PO-7");
  EXPECT_EQ(made.notes, std::nullopt);
  EXPECT_EQ(made.discount_pct, std::nullopt);
  EXPECT_EQ(made.oss_country, std::nullopt);
  // Cleared although the source has it set, because the deposit amounts are already net.
  EXPECT_FALSE(made.prices_include_vat);
  // A final source is named by its number.
  ASSERT_EQ(made.lines.size(), 1u);
  EXPECT_EQ(made.lines[0].description, "Termijn 30% van 2025-0001");
  // Making a deposit leaves the paid source as it was, lines and status included.
  EXPECT_EQ(stored(source), before);
  // Each request makes another invoice.
  EXPECT_NE(created_id(act(source, "deposit", "?pct=30")), id);
}

TEST_F(DeriveTest, DepositRefusals) {
  const auto credit = create(item(1, "100"), R"("kind":"credit_note")");
  EXPECT_EQ(act(credit, "deposit", "?pct=50").body, error_body("error.deposit.bad_kind"));
  EXPECT_EQ(act("no-such-id", "deposit", "?pct=50").body, error_body("error.not_found"));
  const auto theirs = create(item(1, "100"), "", "acme");
  EXPECT_EQ(act(theirs, "deposit", "?pct=50").status, 404);
  EXPECT_EQ(act(theirs, "deposit", "?pct=50&company_id=acme").status, 200);

  // At 10% none of these leaves a positive amount: no priced line, -1.00, 0.001 rounded to 0.00,
  // and two groups that both come to 0.00.
  for (const auto& lines : {text_line(1), item(1, "-10"), item(1, "0.01"),
                            item(1, "0") + "," + item(2, "0.04", "zero")}) {
    const auto source = create(lines);
    EXPECT_EQ(act(source, "deposit", "?pct=10").body, error_body("error.deposit.nothing_to_bill"))
        << lines;
  }
  const auto broken = create(item(1, "100"));
  // The unreadable price is written directly into the database. The deposit then answers with the
  // invoice's own price error and not with a deposit error.
  exec("UPDATE invoice_lines SET unit_price = 'duur' WHERE invoice_id = '" + broken + "'");
  EXPECT_EQ(act(broken, "deposit", "?pct=10").body, error_body("error.invoice.invalid_price"));
  // A share that cannot be computed exactly is refused, never rounded twice
  // nor answered 500: a net at the top of the decimal range (stored before
  // the money bound), or a percentage with more decimals than its product
  // can hold.
  const auto huge = create(item(1, "100", "exempt"));
  exec(
      "UPDATE invoice_lines SET unit_price = '792281625142643375935439503.35' WHERE invoice_id "
      "= '" +
      huge + "'");
  EXPECT_EQ(act(huge, "deposit", "?pct=50").body, error_body("error.deposit.invalid_pct"));
  const auto small = create(item(1, "10.05"));
  EXPECT_EQ(act(small, "deposit", "?pct=0.0000000000000000000000000001").body,
            error_body("error.deposit.invalid_pct"));
  // 27 decimals in the product still round once, half to even: 5.025 gives 5.02.
  const auto share = created_id(act(small, "deposit", "?pct=50.0000000000000000000000000"));
  EXPECT_EQ(stored(share).lines.at(0).unit_price, "5.02");
  // Quotes and orders are billed too.
  for (const char* kind : {"quote", "order"}) {
    EXPECT_EQ(
        act(create(item(1, "100"), R"("kind":")" + std::string(kind) + "\""), "deposit", "?pct=10")
            .status,
        200);
  }
  // One for acme, the share of the small invoice, the quote and the order; the refusals stored
  // nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE source_id IS NOT NULL"), 4);
}

// --- collective invoices ---

TEST_F(DeriveTest, CollectiveInvoiceHasAHeaderLinePerSource) {
  const auto first = finalized(item(1, "10.00") + "," + text_line(2) + "," +
                                   item(3, "20.00", "reduced", R"(,"discount_pct":"5")"),
                               R"("prices_include_vat":true)");
  const auto draft_id = create(item(1, "30.00"), R"("currency":"USD")");
  // Gives the second source its own date, so that the two header lines below can be told apart by
  // it.
  exec("UPDATE invoices SET issue_date = '2025-03-01' WHERE id = '" + draft_id + "'");
  ASSERT_EQ(act(first, "mark-paid").status, 200);
  const Invoice before = stored(first);

  // Sources are billed in the order of the ids. One is finalized and paid, the other still a
  // draft, and both are accepted.
  const auto answer = collect(R"({"source_ids":[")" + first + R"(",")" + draft_id +
                              R"("],"due_date":"2025-04-01"})");
  const auto id = created_id(answer);
  EXPECT_EQ(answer.body, R"({"id":")" + id + R"(","status":"created"})");
  // Each source opens with a text line naming its number, or its id while it is a draft, and its
  // issue date. The source's own text line is dropped, line discounts are kept, and the numbering
  // runs on across sources.
  EXPECT_EQ(lines_of(id), (std::vector<std::string>{
                              "1|text|2025-0001 (2025-02-10)|||standard|-",
                              "2|item|Regel 1|1|10.00|standard|-",
                              "3|item|Regel 3|1|20.00|reduced|5",
                              "4|text|" + draft_id + " (2025-03-01)|||standard|-",
                              "5|item|Regel 1|1|30.00|standard|-",
                          }));
  const Invoice made = stored(id);
  EXPECT_EQ(made.kind, invoicing::DocKind::Invoice);
  EXPECT_EQ(made.status, invoicing::InvoiceStatus::Draft);
  // There is no single source to point to, so the link stays empty; the header lines are what
  // names the sources.
  EXPECT_EQ(made.source_id, std::nullopt);
  EXPECT_EQ(made.relation_id, "000001");
  // The second source's USD does not carry over, and neither does its lack of VAT-inclusive
  // prices: the flag below matches the first source.
  EXPECT_EQ(made.currency, "EUR");
  EXPECT_EQ(made.issue_date, today_);
  EXPECT_EQ(made.due_date, core::Date::parse("2025-04-01"));
  EXPECT_TRUE(made.prices_include_vat);
  EXPECT_EQ(stored(first), before);
}

TEST_F(DeriveTest, CollectiveInvoiceDatesAndRepeatedSources) {
  const auto a = create(item(1, "1"));
  const auto with_dates = [&](std::string_view members) {
    return stored(created_id(
        collect(R"({"source_ids":[")" + a + R"(",")" + a + R"("])" + std::string(members) + "}")));
  };
  const auto made = with_dates(R"(,"issue_date":"2025-01-15","due_date":"2025-02-14")");
  EXPECT_EQ(made.issue_date, core::Date::parse("2025-01-15"));
  EXPECT_EQ(made.due_date, core::Date::parse("2025-02-14"));
  EXPECT_EQ(made.lines.size(), 4u);  // the same source twice
  // A date that is missing, null or impossible, such as 30 February, is not refused. The issue
  // date becomes today and the due date stays empty.
  for (const char* members : {"", R"(,"issue_date":"2025-02-30","due_date":"morgen")",
                              R"(,"issue_date":null,"due_date":"")"}) {
    const auto undated = with_dates(members);
    EXPECT_EQ(undated.issue_date, today_) << members;
    EXPECT_EQ(undated.due_date, std::nullopt) << members;
  }
}

// The number of ids is checked first, so a single unknown id counts as too few. After that the
// sources are examined one by one and the first problem decides: with a credit note before a
// missing id the kind is reported, in the other order the missing id.
TEST_F(DeriveTest, CollectiveInvoiceRefusalsInSourceOrder) {
  const auto a = create(item(1, "1"));
  const auto credit = create(item(1, "1"), R"("kind":"credit_note")");
  const auto other = created_id(
      post("/api/v1/invoices",
           R"({"relation_id":"000002","issue_date":"2025-02-10","lines":[)" + item(1, "1") + "]}"));
  // Together with the next document this checks that relation ids are compared with regard to
  // case: R1 and r1 are two customers.
  const auto upper = created_id(
      post("/api/v1/invoices",
           R"({"relation_id":"R1","issue_date":"2025-02-10","lines":[)" + item(1, "1") + "]}"));
  const auto lower = created_id(
      post("/api/v1/invoices",
           R"({"relation_id":"r1","issue_date":"2025-02-10","lines":[)" + item(1, "1") + "]}"));
  const auto theirs = create(item(1, "1"), "", "acme");
  struct Case {
    std::vector<std::string> ids;
    std::string key;
  };
  const Case cases[] = {
      {{}, "error.collect.too_few"},
      {{"missing"}, "error.collect.too_few"},
      {{a, "missing"}, "error.not_found"},
      {{a, theirs}, "error.not_found"},
      {{a, "missing", credit}, "error.not_found"},
      {{a, credit, "missing"}, "error.collect.bad_kind"},
      {{credit, a}, "error.collect.bad_kind"},
      {{a, other}, "error.collect.mixed_relations"},
      {{upper, lower}, "error.collect.mixed_relations"},
  };
  for (const auto& c : cases) {
    std::string ids;
    // The first id gets only an opening quote and each later one a comma as well; no ids at all
    // gives an empty array.
    for (const auto& id : c.ids) ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
    const auto answer = collect(R"({"source_ids":[)" + ids + "]}");
    EXPECT_EQ(answer.body, error_body(c.key)) << ids;
  }
  // Exactly the six documents created above, so no refusal left a collective invoice behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 6);
  // Malformed bodies are refused before the handler.
  EXPECT_EQ(collect(R"({"company_id":"x"})").status, 422);
  // A single text instead of an array is a malformed body and gets 422, like a body without
  // source_ids; the cases above reach the handler and get its own error keys.
  EXPECT_EQ(collect(R"({"source_ids":"x"})").status, 422);
}

TEST_F(DeriveTest, CollectiveInvoiceCompanyIsTheQuerysWhenPresent) {
  const auto theirs = create(item(1, "1"), "", "acme");
  const auto body =
      R"({"company_id":"acme","source_ids":[")" + theirs + R"(",")" + theirs + R"("]})";
  // Without a company in the query, the one in the body is used for both the look-up and the new
  // invoice.
  const auto made = created_id(collect(body));
  EXPECT_EQ(stored(made, "acme").company_id, "acme");
  // A key that is present in the query wins even with no value: the acme in the body is then
  // ignored and the sources are not found.
  EXPECT_EQ(collect(body, "?company_id=").body, error_body("error.not_found"));
  const auto other =
      R"({"company_id":"other","source_ids":[")" + theirs + R"(",")" + theirs + R"("]})";
  // The other way round, the query's acme overrides a body that names another company.
  EXPECT_EQ(collect(other, "?company_id=acme").status, 200);
}

}  // namespace
}  // namespace brevano::api
