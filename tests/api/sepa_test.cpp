// POST /api/v1/sepa/direct-debit over HTTP against the real server, the
// clock fixed: the file of the golden file's batch built from the store,
// which documents it collects or skips, the refusals in their order, and
// stored values that either make a file the pain.008.001.02 schema accepts
// (xmllint --nonet) or are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "storage/companies.hpp"
#include "storage/payments.hpp"
#include "support/paths.hpp"
#include "support/xml_schema.hpp"

namespace brevano::api {
namespace {

using invoicing::DocKind;
using testing::ApiTest;
using testing::error_body;

std::filesystem::path schema() {
  return brevano::testing::test_data_dir() / "sepa" / "pain.008.001.02.xsd";
}

// The count is of copies, not bytes: "é" takes two bytes in UTF-8, so 139 copies are 278 bytes.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string golden() {
  return brevano::testing::read_file(brevano::testing::test_data_dir() / "sepa" /
                                     "direct_debit.xml");
}

// Sets up company acme with a collectable document for each of two debtors, and four more that are
// to be skipped or refused. Tests post to the endpoint through direct_debit and compare the whole
// answer.
class SepaTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The name holds characters that have meaning in XML, so the golden file also checks that they
    // are escaped.
    ASSERT_TRUE(storage::ensure_company(*pool_, "acme", "Acme & Zonen <B.V.>"));
    set("acme", "company_iban", "nl91 abna\u00A00417 1643 00");
    set("acme", "sepa_creditor_id", " NL98ZZZ999999999999 ");
    // The account numbers and creditor id here are stored with mixed case, spaces and a no-break
    // space, and the next debtor's mandate has blanks around it. The file must hold them
    // normalised.
    debtor("000001", "Jansen \"BV\"", "NL02 rabo 0123 4567 89", "MND-001", "2023-05-01");
    debtor("000002", "Müller & Söhne", "DE89370400440532013000", " MND-002 ", "2022-11-15");
    // Has neither account nor mandate, so a document of this relation is refused as soon as the
    // relation is examined. The documents "paid" and "cent" belong to it, which makes a successful
    // file proof that they were skipped before that point.
    debtor("000003", "Zonder Mandaat", std::nullopt, std::nullopt, std::nullopt);
    document("inv1", "000001", "2025-0001");
    document("inv2", "000002", "2025-0002");
    document("paid", "000003", "2025-0003");
    document("open3", "000003", "2025-0004");
    // A document without a number stands for one that is not final yet.
    document("draft", "000001", std::nullopt);
    document("cent", "000003", "2025-0005");
    // Each sample document is 121.00 gross, so this leaves 121.00 - 20.50 = 100.50.
    pay("inv1", "20.50");    // open 100.50
    // The remainder of 10.559 is cut to 10.55 and not rounded to 10.56, so the debtor is not
    // charged more than is open.
    pay("inv2", "110.441");  // open 10.559, written 10.55
    pay("paid", "121.00");   // nothing open
    pay("cent", "120.995");  // open 0.005, written 0.00
    // 2025-03-10T09:08:07Z.
    today_ = core::Date::parse("2025-03-11");
    // The clock and today_ are a day apart on purpose. A result dated 10 March came from the clock
    // and one dated 11 March from today_, so a test can tell which was used. The hook has to be
    // set before the server is started below.
    prepare_state_ = [](AppState& state) {
      state.clock = [] {
        return std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + std::chrono::hours{9} +
               std::chrono::minutes{8} + std::chrono::seconds{7};
      };
    };
    start_signed_in();
  }

  // A nullopt leaves the field unset in the store, which is a different case from a blank value.
  void debtor(std::string_view id, std::string_view name, std::optional<std::string> iban,
              std::optional<std::string> mandate, std::optional<std::string> signed_on) {
    auto relation = relation_of("acme", id, name);
    relation.iban = std::move(iban);
    relation.sepa_mandate_ref = std::move(mandate);
    relation.sepa_mandate_date = std::move(signed_on);
    add_relation(relation);
  }
  void document(std::string_view id, std::string_view relation, std::optional<std::string> number) {
    auto doc = sample_document("acme", id, DocKind::Invoice, std::move(number));
    doc.relation_id = relation;
    add_document(doc);
  }
  // Amounts are passed as text and may have more than two decimals, which is how the remainders of
  // less than a cent come about.
  void pay(std::string_view id, std::string_view amount) {
    ASSERT_TRUE(
        storage::record_payment(*pool_, "acme", id, amount, "2025-03-01", "bank", std::nullopt));
  }

  // Passing an empty query sends the request without a company parameter, so that the one in the
  // body can be tested.
  testing::Download direct_debit(std::string_view body,
                                 std::string_view query = "?company_id=acme") {
    return post_download("/api/v1/sepa/direct-debit" + std::string(query), body);
  }
};

TEST_F(SepaTest, TheFileOfTheListedDocuments) {
  // The paid document, and the one with less than a cent open, are skipped
  // without their relation being looked at; a document listed again is
  // collected once.
  const auto file = direct_debit(
      R"({"invoice_ids":["inv1","paid","cent","inv2","inv2"],"collection_date":"2025-03-20"})");
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.content_type, "application/xml; charset=utf-8");
  // The time in the file name, 20250310090807, is the fixed clock's instant and not the date in
  // today_.
  EXPECT_EQ(file.disposition, R"(attachment; filename="sepa-incasso-QZ-20250310090807.xml")");
  // Compares the complete body, so white space and element order count too.
  EXPECT_EQ(file.body, golden());
}

TEST_F(SepaTest, CompanyAndCollectionDate) {
  // Without a usable date the server's today.
  const std::string today = "2025-03-11";
  // A date written day first, a blank one and no date field at all. Each fragment is put into the
  // JSON right after the list, and the empty one leaves the field out.
  for (const std::string_view date :
       {R"(,"collection_date":"20-03-2025")", R"(,"collection_date":"  ")", ""}) {
    // None of these is an error: the file is still made, dated 2025-03-11, a day later than the
    // clock's own date.
    const auto file = direct_debit(R"({"invoice_ids":["inv1"])" + std::string(date) + "}");
    EXPECT_NE(file.body.find("<ReqdColltnDt>" + today + "</ReqdColltnDt>"), std::string::npos)
        << date;
  }
  // The body names the company only when the query has none; a blank query
  // means "default", whatever the body says.
  EXPECT_EQ(direct_debit(R"({"company_id":"acme","invoice_ids":["inv1"]})", "").status, 200);
  // The refusal is the proof: acme has an account and would have given a file, so the answer shows
  // that `default` was looked up instead of the company in the body.
  EXPECT_EQ(direct_debit(R"({"company_id":"acme","invoice_ids":["inv1"]})", "?company_id=%20").body,
            error_body("error.sepa.no_creditor_iban"));
}

TEST_F(SepaTest, RefusalsInTheirOrder) {
  struct Case {
    std::string body;
    int status;
    std::string key;
  };
  // In the mixed lists inv1 alone would make a valid file, so one unusable document refuses the
  // whole request and is not silently left out. Fully paid documents are the exception: they are
  // skipped, and it is an error only when nothing remains to collect.
  const std::vector<Case> cases = {
      {R"({"invoice_ids":[]})", 400, "error.sepa.no_invoices"},
      {R"({"invoice_ids":["inv1","nope"]})", 404, "error.not_found"},
      {R"({"invoice_ids":["inv1","draft"]})", 400, "error.sepa.not_finalized"},
      {R"({"invoice_ids":["inv1","open3"]})", 400, "error.sepa.debtor_incomplete"},
      {R"({"invoice_ids":["paid","paid"]})", 400, "error.sepa.nothing_open"},
  };
  for (const auto& c : cases) {
    const auto answer = direct_debit(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, error_body(c.key)) << c.body;
    // A refusal must not be offered as a download.
    EXPECT_FALSE(answer.has_disposition);
  }
  // A relation gone, or without account or mandate.
  exec("UPDATE relations SET sepa_mandate_date = '  ' WHERE id = '000002'");
  // A mandate date of blanks counts as missing, the same as no date.
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["inv2"]})").body,
            error_body("error.sepa.debtor_incomplete"));
  exec("DELETE FROM relations WHERE id = '000001'");
  // The document is still stored when its relation is gone. That gives the same refusal as
  // incomplete details, not a 404.
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["inv1"]})").body,
            error_body("error.sepa.debtor_incomplete"));

  // The creditor's settings are checked before any document.
  set("acme", "sepa_creditor_id", " \t ");
  // The document does not exist and would give a 404, so this answer shows that the creditor id is
  // checked before documents are looked up.
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["nope"]})").body,
            error_body("error.sepa.no_creditor_id"));
  set("acme", "company_iban", " \u00A0 ");
  // Both creditor settings are blank by now, and the account is the one reported, so it is checked
  // first.
  EXPECT_EQ(direct_debit(R"({"invoice_ids":["nope"]})").body,
            error_body("error.sepa.no_creditor_iban"));
  // With the same broken settings an empty list is still reported as such, which puts that check
  // ahead of the creditor's.
  EXPECT_EQ(direct_debit(R"({"invoice_ids":[]})").body, error_body("error.sepa.no_invoices"));
  // A body of the wrong shape, here a string where a list belongs and below an array where an
  // object belongs, is turned away with 422 and not with one of the business errors.
  EXPECT_EQ(direct_debit(R"({"invoice_ids":"inv1"})").status, 422);
  EXPECT_EQ(direct_debit(R"([null])").status, 422);
}

// What one request reads from the store, each case in a company of its own.
// The defaults make a valid file.
struct Stored {
  std::optional<std::string> company_name = "Acme";  // nullopt: no company row
  // With the defaults all valid, a case names just the value it changes, and a refusal can be
  // traced to that value.
  std::string company_iban = "NL91ABNA0417164300";
  std::string creditor_id = "NL98ZZZ999999999999";
  std::string debtor_name = "Jansen";
  std::string debtor_iban = "NL02RABO0123456789";
  std::string mandate_ref = "MND-001";
  std::string mandate_date = "2023-05-01";
  std::string number = "2025-0001";  // the first document's; the others add "/2", "/3", …
  DocKind kind = DocKind::Invoice;
  // Kept as text so that amounts at the 18-digit limit reach the store exactly as written.
  std::string amount = "100.00";  // each document's gross
  std::string paid = {};          // recorded on each document; empty: nothing
  int documents = 1;              // alike documents of one relation
  int listed = 1;                 // times the list names them all, in order
};

TEST_F(SepaTest, StoredValuesGiveAValidFileOrARefusal) {
  // The \x01 is dropped, after which "&" and 139 times "é" make exactly 140 characters, and the
  // "z" is the 141st and is cut. Counting bytes would cut much earlier, and counting after
  // escaping would treat "&amp;" as five characters.
  const std::string long_name = "\x01&" + repeat("é", 139) + "z";
  struct Case {
    std::string what;
    Stored stored;
    // Doubles as the switch between the two kinds of case: the loop reads an empty text as success
    // expected.
    std::string refusal;  // empty: a file the schema accepts, holding `written`
    std::string written = {};
  };
  // Limits are tested on both sides, after clean-up. "nl91 " with 30 letters is 34 characters once
  // the space is gone and passes; "NL91" with 31 is 35 and is refused. Amounts count both
  // decimals: 9999999999999999.99 has 18 digits and passes, while 10000000000000000 becomes 19
  // with its decimals. Two documents of 5000000000000000 fit separately, but their sum has 19
  // digits and is refused.
  const std::vector<Case> cases = {
      {"the defaults", {}, "", "<Dbtr><Nm>Jansen</Nm></Dbtr>"},
      // Names are cut to 140 characters, counted once the forbidden ones are
      // dropped and before escaping.
      {"long company name",
       {.company_name = long_name},
       "",
       "<Cdtr><Nm>&amp;" + repeat("é", 139) + "</Nm></Cdtr>"},
      {"long debtor name",
       {.debtor_name = long_name},
       "",
       "<Dbtr><Nm>&amp;" + repeat("é", 139) + "</Nm></Dbtr>"},
      {"no company row", {.company_name = std::nullopt}, "error.sepa.no_creditor_name"},
      {"empty company name", {.company_name = ""}, "error.sepa.no_creditor_name"},
      {"company name of forbidden characters",
       {.company_name = "\x01\x02"},
       "error.sepa.no_creditor_name"},
      {"creditor IBAN with a hyphen",
       {.company_iban = "NL91-ABNA0417164300"},
       "error.sepa.no_creditor_iban"},
      {"creditor IBAN without country",
       {.company_iban = "91ABNA0417164300"},
       "error.sepa.no_creditor_iban"},
      {"creditor IBAN of 35 characters",
       {.company_iban = "NL91" + std::string(31, 'A')},
       "error.sepa.no_creditor_iban"},
      {"creditor IBAN of 34 characters",
       {.company_iban = "nl91 " + std::string(30, 'a')},
       "",
       "<IBAN>NL91" + std::string(30, 'A') + "</IBAN>"},
      {"creditor id of 36 characters",
       {.creditor_id = std::string(36, 'Z')},
       "error.sepa.no_creditor_id"},
      {"creditor id of 35 characters",
       {.creditor_id = " " + std::string(35, 'Z') + " "},
       "",
       "<Othr><Id>" + std::string(35, 'Z') + "</Id>"},
      {"creditor id of forbidden characters", {.creditor_id = "\x01"}, "error.sepa.no_creditor_id"},
      {"empty debtor name", {.debtor_name = ""}, "error.sepa.debtor_incomplete"},
      {"debtor name of forbidden characters",
       {.debtor_name = "\x02\x03"},
       "error.sepa.debtor_incomplete"},
      {"debtor IBAN with an ampersand",
       {.debtor_iban = "NL02&RABO0123456789"},
       "error.sepa.debtor_incomplete"},
      {"debtor IBAN too short", {.debtor_iban = "NL02"}, "error.sepa.debtor_incomplete"},
      // Only ASCII letters are put in upper case: full case rules would write
      // another account than the one stored.
      {"debtor IBAN with a sharp s",
       {.debtor_iban = "NL02RABO012345678\u00DF"},
       "error.sepa.debtor_incomplete"},
      {"debtor IBAN with a long s",
       {.debtor_iban = "NL02RABO012345678\u017F"},
       "error.sepa.debtor_incomplete"},
      {"debtor IBAN with a ligature",
       {.debtor_iban = "NL02RABO01234567\uFB00"},
       "error.sepa.debtor_incomplete"},
      {"debtor IBAN with a dotless i",
       {.debtor_iban = "NL02RABO012345678\u0131"},
       "error.sepa.debtor_incomplete"},
      {"creditor IBAN with a sharp s",
       {.company_iban = "NL91ABNA041716430\u00DF"},
       "error.sepa.no_creditor_iban"},
      {"debtor IBAN in lower case",
       {.debtor_iban = "nl02rabo0123456789"},
       "",
       "<IBAN>NL02RABO0123456789</IBAN>"},
      {"mandate reference of 36 characters",
       {.mandate_ref = std::string(36, 'M')},
       "error.sepa.debtor_incomplete"},
      {"mandate reference of 35 characters",
       {.mandate_ref = std::string(35, 'M')},
       "",
       "<MndtId>" + std::string(35, 'M') + "</MndtId>"},
      {"mandate reference of forbidden characters",
       {.mandate_ref = " \x01 "},
       "error.sepa.debtor_incomplete"},
      {"mandate date day first", {.mandate_date = "01-05-2022"}, "error.sepa.debtor_incomplete"},
      {"mandate date not in the calendar",
       {.mandate_date = "2022-02-30"},
       "error.sepa.debtor_incomplete"},
      {"mandate date with a time",
       {.mandate_date = "2022-05-01T10:00:00"},
       "error.sepa.debtor_incomplete"},
      {"mandate date padded",
       {.mandate_date = " 2022-05-01 "},
       "",
       "<DtOfSgntr>2022-05-01</DtOfSgntr>"},
      {"number of 36 characters", {.number = std::string(36, '9')}, "error.sepa.debtor_incomplete"},
      {"number of 35 characters",
       {.number = std::string(35, '9')},
       "",
       "<EndToEndId>" + std::string(35, '9') + "</EndToEndId>"},
      // At most 18 digits as written, two of them decimals.
      {"amount of 18 digits",
       {.amount = "9999999999999999.99"},
       "",
       "<InstdAmt Ccy=\"EUR\">9999999999999999.99</InstdAmt>"},
      {"amount of 19 digits", {.amount = "10000000000000000"}, "error.sepa.amount_out_of_range"},
      {"sum of 19 digits",
       {.amount = "5000000000000000", .documents = 2},
       "error.sepa.amount_out_of_range"},
      // A document listed again is collected once, and counted once.
      {"documents listed twice",
       {.documents = 2, .listed = 2},
       "",
       "<NbOfTxs>2</NbOfTxs>\n      <CtrlSum>200.00</CtrlSum>"},
      // Less than a cent open is written 0.00: nothing to collect.
      {"less than a cent open", {.paid = "99.995"}, "error.sepa.nothing_open"},
      // Only invoices are collected: a credit note is money owed to the
      // debtor.
      {"credit note", {.kind = DocKind::CreditNote}, "error.sepa.not_finalized"},
      {"quote", {.kind = DocKind::Quote}, "error.sepa.not_finalized"},
      {"order", {.kind = DocKind::Order}, "error.sepa.not_finalized"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& s = c.stored;
    // A company for each case keeps stored documents and settings of earlier cases out of its
    // result, and lets the same document ids be used again.
    const std::string company = "case" + std::to_string(i);
    // Without a name the company row is not created, yet the settings, relation and documents
    // below are still stored under its id, so the missing name is the one thing wrong.
    if (s.company_name) {
      ASSERT_TRUE(storage::ensure_company(*pool_, company, *s.company_name));
    }
    set(company, "company_iban", s.company_iban);
    set(company, "sepa_creditor_id", s.creditor_id);
    auto relation = relation_of(company, "000001", s.debtor_name);
    relation.iban = s.debtor_iban;
    relation.sepa_mandate_ref = s.mandate_ref;
    relation.sepa_mandate_date = s.mandate_date;
    add_relation(relation);
    std::string ids;
    for (int n = 1; n <= s.documents; ++n) {
      const std::string id = "doc" + std::to_string(n);
      // Later documents get a suffix, as in "2025-0001/2", which keeps numbers within a company
      // distinct. The cases at the 35-character limit use one document, so their number stays as
      // given.
      auto document = sample_document(company, id, s.kind,
                                      n == 1 ? s.number : s.number + "/" + std::to_string(n));
      // Quantity 1 at a zero VAT rate makes the gross equal to the unit price, so a case controls
      // the collected amount to the digit.
      document.lines[0].quantity = "1";
      document.lines[0].unit_price = s.amount;
      document.lines[0].vat = invoicing::VatTreatment::Zero;
      add_document(document);
      // The payment applies to each document: 99.995 of 100.00 leaves 0.005 open, less than a
      // cent.
      if (!s.paid.empty()) {
        ASSERT_TRUE(storage::record_payment(*pool_, company, id, s.paid, "2025-03-01", "bank",
                                            std::nullopt));
      }
      // Builds the inside of a JSON list, for two documents "doc1","doc2".
      ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
    }
    std::string listed = ids;
    // Repeats the whole series, giving doc1, doc2, doc1, doc2. The duplicates are not next to each
    // other, so dropping just adjacent repeats would not be enough to pass.
    for (int n = 1; n < s.listed; ++n) listed += "," + ids;
    const auto answer =
        direct_debit(R"({"invoice_ids":[)" + listed + "]}", "?company_id=" + company);
    // Each refusal in this table is a 400, so the status need not be part of a case.
    if (!c.refusal.empty()) {
      EXPECT_EQ(answer.status, 400) << c.what;
      EXPECT_EQ(answer.body, error_body(c.refusal)) << c.what;
      continue;
    }
    // Fatal, so a refused file ends the whole test here and the remaining cases do not run; the
    // failures above let the loop go on.
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.written), std::string::npos) << c.what << ":\n" << answer.body;
    // Both checks are needed: the schema judges structure and formats but would accept a wrong
    // amount or name, while the search above looks at one fragment and not at the rest of the
    // file.
    EXPECT_EQ(brevano::testing::schema_errors(answer.body, schema(), dir_), "") << c.what;
  }
}

}  // namespace
}  // namespace brevano::api
