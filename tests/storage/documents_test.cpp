/*
 * Stores invoices, quotes and credit notes through the repository, reads them back and compares
 * whole documents, so a field that gets lost anywhere fails a test. The fixture first stores
 * relation "000001" for two companies, because a document is refused unless its relation exists
 * within its own company. Two builders give the extremes, one document with the optional fields
 * filled and one without. Where a test needs a fixed creation time or texts the repository would
 * not write, it changes the tables with SQL and then reads through the repository again.
 */
#include <gtest/gtest.h>

#include "storage/invoices.hpp"
#include "storage/payments.hpp"
#include "storage/relations.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using invoicing::DocKind;
using invoicing::Invoice;
using invoicing::InvoiceLine;
using invoicing::InvoiceStatus;
using invoicing::LineType;
using invoicing::VatTreatment;

// The text must be an existing date, because the parse result is dereferenced without a check.
core::Date date(std::string_view text) {
  return *core::Date::parse(text);
}

// A document with every optional field set and lines of both types.
Invoice full_document(std::string company, std::string id) {
  Invoice invoice;
  invoice.company_id = std::move(company);
  invoice.id = std::move(id);
  invoice.kind = DocKind::Quote;
  invoice.number = "OFF-2025-0007";
  invoice.source_id = "source-1";
  invoice.relation_id = "000001";
  invoice.issue_date = date("2025-03-01");
  invoice.due_date = date("2025-03-31");
  invoice.currency = "USD";
  invoice.reference = "PO 42";
  invoice.notes = "Met dank,\nBrevano";
  invoice.discount_pct = "2.50";
  invoice.oss_country = "DE";
  // A quote that is partly paid makes little sense in business terms; storage has to keep kind and
  // status as given, without relating them.
  invoice.status = InvoiceStatus::PartiallyPaid;
  invoice.prices_include_vat = true;
  // The values would show any tidying up: leading and trailing zeros, an exponent, a negative
  // price, and a gap in the line numbers (1, 2, 5). An empty unit or discount in the third line
  // must stay distinct from the absent ones in the second.
  invoice.lines = {
      InvoiceLine{1, LineType::Item, "Advies", "1.500", "uur", "0095.10", VatTreatment::Reduced,
                  "10", "ART-00001"},
      InvoiceLine{2, LineType::Text, "Heading", "0", std::nullopt, "0", VatTreatment::Standard,
                  std::nullopt, std::nullopt},
      InvoiceLine{5, LineType::Item, "Licence", "1e1", "", "-3.000", VatTreatment::Reverse, "",
                  std::nullopt},
  };
  return invoice;
}

// A draft with only the required fields.
Invoice bare_document(std::string company, std::string id, DocKind kind = DocKind::Invoice) {
  // Fields not set here keep the defaults of the struct. Tests rely on that for the draft status
  // and for the absent notes and number.
  Invoice invoice;
  invoice.company_id = std::move(company);
  invoice.id = std::move(id);
  invoice.kind = kind;
  invoice.relation_id = "000001";
  invoice.issue_date = date("2025-01-15");
  invoice.lines = {InvoiceLine{1, LineType::Item, "Werk", "1", std::nullopt, "100.00",
                               VatTreatment::Standard, std::nullopt, std::nullopt}};
  return invoice;
}

class DocumentTest : public testing::StoreTest {
 protected:
  // A fatal failure in here makes gtest skip the test body, so no test runs without its relations.
  void SetUp() override {
    StoreTest::SetUp();
    // Both companies get the same relation id, so an id alone identifies nothing. Any other
    // company, such as "third" below, has no relations.
    for (const char* company : {"acme", "other"}) {
      relations::Relation relation;
      relation.company_id = company;
      relation.id = "000001";
      relation.name = "Klant";
      ASSERT_TRUE(relations().insert(relation));
    }
  }

  void insert(const Invoice& invoice) {
    // ASSERT leaves this helper and not the calling test, which carries on with the failure
    // recorded.
    auto stored = invoices().insert(invoice);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  std::vector<std::string> list_ids(std::string_view company, std::optional<DocKind> kind = {},
                                    std::optional<InvoiceStatus> status = {}) {
    auto listed = invoices().list(company, kind, status);
    // A failed list also ends in an empty vector. This check is what sets it apart from a company
    // that has no documents.
    EXPECT_TRUE(listed) << listed.error().display();
    std::vector<std::string> ids;
    if (listed) {
      for (const Invoice& invoice : *listed) ids.push_back(invoice.id);
    }
    return ids;
  }
  // Sets the creation times so the list order is fixed.
  void created_at(std::string_view id, std::string_view time) {
    // Matches on the id without the company, so the ids given must be unique across companies
    // within the test.
    auto set = pool().execute("UPDATE invoices SET created_at = ?2 WHERE id = ?1", id, time);
    ASSERT_TRUE(set) << set.error().display();
  }

  // Made anew for every call on the fixture's pool, so whatever a test reads back comes from the
  // database and not from a repository object.
  SqliteInvoiceRepository invoices() { return SqliteInvoiceRepository(pool()); }
  SqliteRelationRepository relations() { return SqliteRelationRepository(pool()); }
};

TEST_F(DocumentTest, RoundTripKeepsEveryField) {
  const Invoice full = full_document("acme", "doc-full");
  const Invoice bare = bare_document("acme", "doc-bare");
  insert(full);
  insert(bare);

  for (const Invoice& expected : {full, bare}) {
    auto got = invoices().get("acme", expected.id);
    // Two questions in one: did the query succeed, and did it find the document. `get` reports a
    // missing document as success without a value.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, expected);
  }
  auto listed = invoices().list("acme", std::nullopt, std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  for (const Invoice& invoice : *listed) {
    // Matched by id, because this test does not fix the creation times and so cannot count on an
    // order.
    EXPECT_EQ(invoice, invoice.id == full.id ? full : bare);
  }
  // Amounts are the texts given, byte for byte.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines WHERE unit_price = '0095.10' AND quantity "
                  "= '1.500' AND discount_pct = '10'"),
            1);
}

TEST_F(DocumentTest, UpdateReplacesRowAndLines) {
  insert(full_document("acme", "doc"));
  Invoice changed = bare_document("acme", "doc", DocKind::CreditNote);
  changed.lines.push_back(InvoiceLine{9, LineType::Text, "note", "0", std::nullopt, "0",
                                      VatTreatment::Zero, std::nullopt, std::nullopt});
  changed.status = InvoiceStatus::Sent;
  changed.number = "CN-2025-0001";
  ASSERT_TRUE(invoices().update(changed));
  auto got = invoices().get("acme", "doc");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, changed);

  // A failing update (two lines with one number) leaves the document as it was.
  Invoice broken = changed;
  broken.notes = "lost";
  // The copy brings in line number 1 a second time. The changed notes belong to the document row,
  // so finding the old notes afterwards shows that row and lines are written as one unit.
  broken.lines.push_back(broken.lines.front());
  EXPECT_FALSE(invoices().update(broken));
  got = invoices().get("acme", "doc");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, changed);

  // Updating a document that does not exist: refused at its first line,
  // stores nothing without lines.
  EXPECT_FALSE(invoices().update(bare_document("acme", "ghost")));
  Invoice no_lines = bare_document("acme", "ghost");
  no_lines.lines.clear();
  // Success from `update` therefore doesn't prove that the document exists.
  EXPECT_TRUE(invoices().update(no_lines));
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = 'ghost'"), 0);
}

TEST_F(DocumentTest, DeleteRemovesDocumentAndLinesOnly) {
  insert(full_document("acme", "doc"));
  // Gives the document a payment, to see what becomes of it when the document goes.
  auto paid = record_payment(pool(), "acme", "doc", "1", "2025-01-01", "manual", std::nullopt);
  ASSERT_TRUE(paid);
  ASSERT_TRUE(invoices().remove("acme", "doc"));
  ASSERT_TRUE(invoices().remove("acme", "doc"));  // missing: no failure
  auto got = invoices().get("acme", "doc");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  // Counts the whole table, which held the lines of just this document.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines"), 0);
  // The payment outlives its document; `remove` leaves it in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
}

TEST_F(DocumentTest, InsertFailuresStoreNothing) {
  struct Case {
    const char* name;
    Invoice invoice;
    std::string error;
  };
  Invoice missing_relation = bare_document("acme", "d1");
  missing_relation.relation_id = "000099";
  Invoice other_company = bare_document("third", "d2");  // its relation is not in "third"
  // Its relation is fine, so this insert gets as far as the lines, where the second number 1
  // breaks the unique key.
  Invoice double_line = bare_document("acme", "d3");
  double_line.lines.push_back(double_line.lines.front());
  // A relation that is missing and one that exists only under other companies give the same
  // message. The third message is SQLite's own and names the key: company, document and line
  // number.
  const Case cases[] = {
      {"missing relation", missing_relation, "relation_id bestaat niet binnen deze company"},
      {"relation of another company", other_company,
       "relation_id bestaat niet binnen deze company"},
      {"two lines with one number", double_line,
       "UNIQUE constraint failed: invoice_lines.company_id, invoice_lines.invoice_id, "
       "invoice_lines.line_nr"},
  };
  for (const Case& c : cases) {
    auto stored = invoices().insert(c.invoice);
    ASSERT_FALSE(stored) << c.name;
    EXPECT_EQ(stored.error().kind(), core::DomainError::Kind::Storage) << c.name;
    EXPECT_EQ(stored.error().text(), c.error) << c.name;
  }
  // The document with the double line is the telling one: without a rollback, its row and first
  // line would remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines"), 0);

  insert(bare_document("acme", "taken"));
  Invoice again = bare_document("acme", "taken");
  again.notes = "second";
  // An id already in use within the company is refused and does not overwrite: the stored document
  // still has no notes.
  EXPECT_FALSE(invoices().insert(again));
  auto kept = invoices().get("acme", "taken");
  ASSERT_TRUE(kept && *kept);
  EXPECT_FALSE((*kept)->notes.has_value());
}

TEST_F(DocumentTest, ListFiltersAndOrders) {
  insert(bare_document("acme", "inv-old"));
  insert(bare_document("acme", "quote", DocKind::Quote));
  insert(bare_document("acme", "credit", DocKind::CreditNote));
  insert(bare_document("other", "foreign"));
  Invoice sent = bare_document("acme", "inv-sent");
  sent.status = InvoiceStatus::Sent;
  insert(sent);
  created_at("inv-old", "2025-01-01 10:00:00");
  created_at("quote", "2025-01-02 10:00:00");
  created_at("credit", "2025-01-03 10:00:00");
  created_at("inv-sent", "2025-01-04 10:00:00");

  // Newest first, by creation time, which here differs from the order of insertion.
  EXPECT_EQ(list_ids("acme"), (std::vector<std::string>{"inv-sent", "credit", "quote", "inv-old"}));
  EXPECT_EQ(list_ids("acme", DocKind::CreditNote), std::vector<std::string>{"credit"});
  EXPECT_EQ(list_ids("acme", DocKind::Invoice), (std::vector<std::string>{"inv-sent", "inv-old"}));
  // The builder leaves the status alone, so the three documents not marked as sent count as
  // drafts. Kind and status narrow the list independently, and an absent filter lets everything
  // through.
  EXPECT_EQ(list_ids("acme", std::nullopt, InvoiceStatus::Draft),
            (std::vector<std::string>{"credit", "quote", "inv-old"}));
  EXPECT_EQ(list_ids("acme", DocKind::Invoice, InvoiceStatus::Sent),
            std::vector<std::string>{"inv-sent"});
  EXPECT_TRUE(list_ids("nobody").empty());

  // The document exists, but under "other". Asking for it as "acme" gives the same answer as for
  // an id that was never stored.
  auto foreign = invoices().get("acme", "foreign");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->has_value());
}

// The list reads every line of the company in one statement and groups
// them itself: each document must come with exactly the lines `get` gives,
// in line-number order, whatever order the table holds them in.
TEST_F(DocumentTest, ListGivesEachDocumentItsOwnLines) {
  Invoice a = full_document("acme", "doc-a");  // lines 1, 2, 5
  Invoice b = bare_document("acme", "doc-b");
  Invoice empty = bare_document("acme", "doc-empty");
  empty.lines.clear();
  // The same document id in two companies: grouping lines on the id alone would mix "elders" into
  // the wrong document.
  Invoice same_id_elsewhere = bare_document("other", "doc-a");
  same_id_elsewhere.lines[0].description = "elders";
  for (const Invoice& invoice : {a, b, empty, same_id_elsewhere}) insert(invoice);
  // Rewritten after b, with its lines given out of order: a's lines now
  // follow b's in the table, 7 before 3.
  a.lines = {InvoiceLine{7, LineType::Item, "zeven", "1", std::nullopt, "7", VatTreatment::Zero,
                         std::nullopt, std::nullopt},
             InvoiceLine{3, LineType::Text, "drie", "0", std::nullopt, "0", VatTreatment::Standard,
                         std::nullopt, std::nullopt}};
  // Writes the lines in the order given, 7 and then 3, so reading them in table order would give
  // the wrong sequence.
  ASSERT_TRUE(invoices().update(a));
  // Lines whose document is gone are passed over.
  exec(
      "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('acme', 'gone', "
      "'000001', '2025-05-05')");
  exec(
      "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description) VALUES ('acme', "
      "'gone', 1, 'wees')");
  // Deletes the row directly, not through `remove`, which would take the lines along itself.
  exec("DELETE FROM invoices WHERE id = 'gone'");

  // The list of quotes holds doc-a but not doc-b, which is an invoice, so the line of doc-b has to
  // be skipped without upsetting the grouping.
  const std::pair<const char*, std::optional<DocKind>> lists[] = {
      {"acme", std::nullopt}, {"acme", DocKind::Quote}, {"other", std::nullopt}};
  for (const auto& [company, kind] : lists) {
    auto listed = invoices().list(company, kind, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().display();
    for (const Invoice& invoice : *listed) {
      auto got = invoices().get(company, invoice.id);
      ASSERT_TRUE(got && *got) << invoice.id;
      EXPECT_EQ(invoice, **got) << company << " " << invoice.id;
    }
  }
  auto listed = invoices().list("acme", std::nullopt, std::nullopt);
  ASSERT_TRUE(listed);
  // doc-a, doc-b and doc-empty. Neither the deleted document nor the doc-a of the other company
  // may appear.
  ASSERT_EQ(listed->size(), 3u);
  for (const Invoice& invoice : *listed) {
    std::vector<std::int64_t> numbers;
    for (const InvoiceLine& line : invoice.lines) numbers.push_back(line.line_nr);
    // Spelled out, because the comparison with `get` above would pass if both made the same
    // mistake. A document without lines must still be listed, with an empty set.
    const std::vector<std::int64_t> expected =
        invoice.id == "doc-a"   ? std::vector<std::int64_t>{3, 7}
        : invoice.id == "doc-b" ? std::vector<std::int64_t>{1}
                                : std::vector<std::int64_t>{};
    EXPECT_EQ(numbers, expected) << invoice.id;
  }
}

// The documents one at a time: the list's documents in the list's order,
// every field but the lines, and none of another company.
TEST_F(DocumentTest, VisitingGivesTheListWithoutLines) {
  insert(full_document("acme", "full"));
  insert(bare_document("acme", "bare", DocKind::CreditNote));
  insert(bare_document("acme", "older"));
  insert(bare_document("other", "foreign"));
  created_at("older", "2025-01-01 10:00:00");
  created_at("full", "2025-01-02 10:00:00");
  created_at("bare", "2025-01-03 10:00:00");

  auto listed = invoices().list("acme", std::nullopt, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  // Visited documents come without lines, so the lines are taken off the listed ones before the
  // two are compared.
  for (Invoice& invoice : *listed) invoice.lines.clear();
  std::vector<Invoice> visited;
  // The callback gets a reference to one document at a time; `push_back` keeps a copy.
  ASSERT_TRUE(for_each_document(pool(), "acme",
                                [&](const Invoice& invoice) { visited.push_back(invoice); }));
  // Comparing vectors checks the order as well as the fields.
  EXPECT_EQ(visited, *listed);
  // Guards against two empty results that would agree with each other.
  ASSERT_EQ(visited.size(), 3u);
  EXPECT_EQ(visited.front().id, "bare");
}

TEST_F(DocumentTest, UnknownStoredTextsReadAsDefaults) {
  insert(full_document("acme", "doc"));
  // 'Quote' and 'PAID' differ from known words by their capitals, so this also shows that matching
  // is case-sensitive. 2025-02-30 has the right form but is no existing date.
  exec(
      "UPDATE invoices SET kind = 'Quote', status = 'PAID', issue_date = '2025-02-30', "
      "due_date = 'soon' WHERE id = 'doc'");
  exec("UPDATE invoice_lines SET line_type = 'TEXT', vat = 'high' WHERE line_nr = 1");
  // Names just a few columns, so the table's own defaults fill in the others.
  exec(
      "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('acme', 'raw', "
      "'000001', '2025-05-05')");
  exec(
      "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description) VALUES ('acme', "
      "'raw', 1, 'x')");

  auto got = invoices().get("acme", "doc");
  ASSERT_TRUE(got && *got);
  // The document was stored as a partly paid quote, so invoice and draft here are fallbacks and
  // not leftovers.
  EXPECT_EQ((*got)->kind, DocKind::Invoice);
  EXPECT_EQ((*got)->status, InvoiceStatus::Draft);
  EXPECT_EQ((*got)->issue_date, core::Date());
  // An unreadable due date reads as a default date, not as absent. The raw document below has none
  // stored, and there it does read as absent.
  EXPECT_EQ((*got)->due_date, core::Date());
  EXPECT_EQ((*got)->lines[0].line_type, LineType::Item);
  EXPECT_EQ((*got)->lines[0].vat, VatTreatment::Standard);

  auto raw = invoices().get("acme", "raw");
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->kind, DocKind::Invoice);
  // Currency, the VAT flag and the quantity were never given for this document; they show what a
  // row written without them reads as.
  EXPECT_EQ((*raw)->currency, "EUR");
  EXPECT_FALSE((*raw)->prices_include_vat);
  EXPECT_FALSE((*raw)->due_date.has_value());
  EXPECT_EQ((*raw)->lines[0].line_type, LineType::Item);
  EXPECT_EQ((*raw)->lines[0].quantity, "0");
}

TEST_F(DocumentTest, DocumentNumbersPerKindAndYear) {
  struct Case {
    const char* company;
    DocKind kind;
    int year;
    const char* number;
  };
  // The order of the cases matters, as each call uses up a number. The first two share company,
  // kind and year and get 0001 and 0002; a change in any of the three starts a count of its own at
  // 0001.
  const Case cases[] = {
      {"acme", DocKind::Invoice, 2025, "2025-0001"},
      {"acme", DocKind::Invoice, 2025, "2025-0002"},
      {"acme", DocKind::Quote, 2025, "OFF-2025-0001"},
      {"acme", DocKind::Order, 2025, "ORD-2025-0001"},
      {"acme", DocKind::CreditNote, 2025, "CN-2025-0001"},
      {"acme", DocKind::Invoice, 2026, "2026-0001"},
      {"other", DocKind::Invoice, 2025, "2025-0001"},
  };
  for (const Case& c : cases) {
    auto number = invoices().next_document_number(c.company, c.kind, c.year);
    ASSERT_TRUE(number) << number.error().display();
    EXPECT_EQ(*number, c.number);
  }
  // `current` holds the last number given out, so it is 1 after one credit note. The sequence is
  // named "credit-2025", although the printed number starts with "CN-".
  EXPECT_EQ(count("SELECT current FROM sequences WHERE company_id = 'acme' AND name = "
                  "'credit-2025'"),
            1);
  // Moves the counter to 9999 to reach the edge of four digits. The next number is 10000 in full,
  // so the padding is a minimum width and not a limit.
  exec("UPDATE sequences SET current = 9999 WHERE company_id = 'acme' AND name = 'invoice-2025'");
  auto ten_thousandth = invoices().next_document_number("acme", DocKind::Invoice, 2025);
  ASSERT_TRUE(ten_thousandth);
  EXPECT_EQ(*ten_thousandth, "2025-10000");
}

TEST_F(DocumentTest, FindByNumber) {
  Invoice numbered = bare_document("acme", "doc");
  numbered.number = "2025-0001";
  insert(numbered);
  auto found = find_invoice_by_number(pool(), "acme", "2025-0001");
  ASSERT_TRUE(found);
  // The lookup gives the document's id, not the document or its number.
  EXPECT_EQ(*found, std::optional<std::string>("doc"));
  // Two ways to miss: a number that was never used, and an existing number asked for under another
  // company. Both are success without a value, not an error.
  for (const auto& [company, number] : {std::pair{"acme", "2025-0002"}, {"other", "2025-0001"}}) {
    auto missing = find_invoice_by_number(pool(), company, number);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
  }
}

}  // namespace
}  // namespace brevano::storage
