// The file downloads over HTTP against the real server: the PDF and UBL of
// stored documents with their headers, file names and refusals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "api/output/downloads.hpp"
#include "api_fixture.hpp"
#include "documents/ubl.hpp"
#include "net/closed_port.hpp"
#include "relations/relation.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::api {
namespace {

using invoicing::DocKind;
using testing::ApiTest;

// Checks the download routes by storing documents for two companies, requesting them through the
// server and comparing status, headers and body. The fixture prepares the database and starts the
// server last, signed in, so the tests add documents while it is already running. Expected UBL is
// not written out as text: ubl_of builds it in process from the same pool_ that holds the stored
// documents, and the response must match byte for byte. PDFs are compared by header and leading
// bytes. The last test calls download_disposition directly and needs neither server nor database.
class DownloadsTest : public ApiTest {
 protected:
  // Both companies get a relation with the same id 000001, told apart by the name, so the id alone
  // does not identify a relation across companies.
  void SetUp() override {
    ApiTest::SetUp();
    for (const char* company : {"default", "acme"}) {
      add_relation(company, "000001", std::string("Klant van ") + company);
    }
    start_signed_in();
  }

  // The repository result has two layers: the outer one fails on a storage error, the inner one is
  // empty when the company has no document with this id. Both must hold before the document can be
  // built.
  std::string ubl_of(std::string_view company, std::string_view id) {
    storage::SqliteInvoiceRepository repository(*pool_);
    auto document = repository.get(company, id);
    EXPECT_TRUE(document && *document);
    auto xml = documents::build_ubl(*pool_, company, **document);
    EXPECT_TRUE(xml);
    // A failed build is already recorded by the EXPECT above; the empty string merely gives the
    // caller something to compare.
    return xml.value_or("");
  }
};

TEST_F(DownloadsTest, UblOfInvoicesAsAttachments) {
  // The document without a number takes the concept file name, so numbered and unnumbered invoices
  // are both covered.
  add_document("acme", "final", DocKind::Invoice, "2025-0007");
  add_document("acme", "draft", DocKind::Invoice, std::nullopt);
  add_document("default", "home", DocKind::Invoice, "2025-0001");
  ASSERT_TRUE(storage::set_setting(*pool_, "acme", "company_iban", "NL91ABNA0417164300"));
  struct Case {
    std::string path;
    std::string company;
    std::string id;
    std::string disposition;
  };
  // The company is percent-decoded and trimmed: %20acme%09 becomes a space, acme and a tab, and
  // still finds acme. Two encoded spaces leave nothing after trimming and select default, just as
  // a missing parameter does.
  const std::vector<Case> cases = {
      {"/api/v1/invoices/final/ubl?company_id=acme", "acme", "final",
       R"(attachment; filename="factuur-2025-0007.xml")"},
      {"/api/v1/invoices/draft/ubl?company_id=%20acme%09", "acme", "draft",
       R"(attachment; filename="factuur-concept.xml")"},
      {"/api/v1/invoices/home/ubl", "default", "home",
       R"(attachment; filename="factuur-2025-0001.xml")"},
      {"/api/v1/invoices/home/ubl?company_id=%20%20", "default", "home",
       R"(attachment; filename="factuur-2025-0001.xml")"},
  };
  for (const auto& c : cases) {
    const auto answer = download(c.path);
    EXPECT_EQ(answer.status, 200) << c.path << answer.body;
    EXPECT_EQ(answer.content_type, "application/xml") << c.path;
    EXPECT_EQ(answer.disposition, c.disposition) << c.path;
    EXPECT_EQ(answer.body, ubl_of(c.company, c.id)) << c.path;
  }
  // Index 1 is the draft case above, so the order of the table matters here. Without a number, the
  // payment reference in the XML reads CONCEPT.
  EXPECT_NE(download(cases[1].path).body.find("<cbc:PaymentID>CONCEPT</cbc:PaymentID>"),
            std::string::npos);
}

TEST_F(DownloadsTest, UblRefusals) {
  add_document("acme", "quote", DocKind::Quote, "OFF-2025-0003");
  add_document("acme", "credit", DocKind::CreditNote, "CN-2025-0001");
  // The hex escape ends at the hyphen, which is no hex digit, so the stored number contains the
  // single control byte 0x01. That byte cannot go into a header value, which leads to the 500
  // below.
  add_document("acme", "control", DocKind::Invoice, "2025\x01-9");
  add_document("acme", "text", DocKind::Invoice, "2025-0010");
  // Turns every line of this document into a text line, leaving no item to invoice. The word text
  // is both the line type and the document id here.
  exec("UPDATE invoice_lines SET line_type = 'text' WHERE invoice_id = 'text'");
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // An empty expected body means the body is not compared, as for the repeated company_id, where
  // just the status counts.
  const std::vector<Case> cases = {
      {"/api/v1/invoices/quote/ubl?company_id=acme", 400,
       R"({"error_key":"error.invoice.ubl_only_invoice"})"},
      {"/api/v1/invoices/credit/ubl?company_id=acme", 400,
       R"({"error_key":"error.invoice.ubl_only_invoice"})"},
      {"/api/v1/invoices/missing/ubl?company_id=acme", 404, R"({"error_key":"error.not_found"})"},
      // No item line, so no InvoiceLine: a file every receiver would refuse.
      {"/api/v1/invoices/text/ubl?company_id=acme", 400,
       R"({"error_key":"error.invoice.no_lines"})"},
      // Another company's document is not found.
      {"/api/v1/invoices/quote/ubl", 404, R"({"error_key":"error.not_found"})"},
      {"/api/v1/invoices/control/ubl?company_id=acme", 500, "failed to parse header value"},
      {"/api/v1/invoices/quote/ubl?company_id=a&company_id=b", 400, ""},
  };
  for (const auto& c : cases) {
    const auto answer = download(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.path;
    }
    // A refusal must not carry the attachment header, or a client could save the error body under
    // an invoice file name.
    EXPECT_FALSE(answer.has_disposition) << c.path;
  }
  // The same path answered 400 above, so the 401 shows that the sign-in check comes before the
  // check on the document kind.
  EXPECT_EQ(download("/api/v1/invoices/quote/ubl?company_id=acme", false).status, 401);
}

TEST_F(DownloadsTest, PdfOfEveryKindShownInline) {
  add_document("acme", "final", DocKind::Invoice, "2025-0007");
  add_document("acme", "draft", DocKind::Invoice, std::nullopt);
  add_document("acme", "quote", DocKind::Quote, "OFF-2025-0003");
  add_document("acme", "credit", DocKind::CreditNote, "CN-2025-0001");
  add_document("default", "home", DocKind::Order, "ORD-2025-0001");
  // Quotes, credit notes and orders are served as PDF too, unlike UBL. The prefix factuur stays
  // the same for every kind: the order ORD-2025-0001 becomes factuur-ORD-2025-0001.pdf.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/v1/invoices/final/pdf?company_id=acme", R"(inline; filename="factuur-2025-0007.pdf")"},
      {"/api/v1/invoices/draft/pdf?company_id=acme", R"(inline; filename="factuur-concept.pdf")"},
      {"/api/v1/invoices/quote/pdf?company_id=acme",
       R"(inline; filename="factuur-OFF-2025-0003.pdf")"},
      {"/api/v1/invoices/credit/pdf?company_id=%20acme",
       R"(inline; filename="factuur-CN-2025-0001.pdf")"},
      {"/api/v1/invoices/home/pdf", R"(inline; filename="factuur-ORD-2025-0001.pdf")"},
  };
  for (const auto& [path, disposition] : cases) {
    const auto answer = download(path);
    EXPECT_EQ(answer.status, 200) << path << answer.body;
    EXPECT_EQ(answer.content_type, "application/pdf") << path;
    EXPECT_EQ(answer.disposition, disposition) << path;
    EXPECT_TRUE(answer.body.starts_with("%PDF-")) << path;
  }
  // The document belongs to acme. Without company_id the lookup runs in default, where this id
  // does not exist.
  const auto missing = download("/api/v1/invoices/final/pdf");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error_key":"error.not_found"})");
}

// With the company rendering through a vexa engine that is down, the PDF
// fails while the UBL, which needs no engine, is still delivered.
TEST_F(DownloadsTest, EngineDownFailsThePdfOnly) {
  add_document("acme", "final", DocKind::Invoice, "2025-0007");
  // Nothing listens on this port, so the connection to the engine fails without depending on any
  // outside host.
  const auto port = brevano::testing::closed_loopback_port();
  ASSERT_TRUE(storage::set_setting(*pool_, "acme", "pdf_renderer", "vexa"));
  ASSERT_TRUE(
      storage::set_setting(*pool_, "acme", "vexa_url", "http://127.0.0.1:" + std::to_string(port)));
  const auto pdf = download("/api/v1/invoices/final/pdf?company_id=acme");
  EXPECT_EQ(pdf.status, 400);
  EXPECT_EQ(pdf.body, R"({"error_key":"error.vexa.unreachable"})");
  EXPECT_FALSE(pdf.has_disposition);
  EXPECT_EQ(download("/api/v1/invoices/final/ubl?company_id=acme").status, 200);
}

TEST_F(DownloadsTest, DownloadingChangesNothing) {
  add_document("acme", "final", DocKind::Invoice, "2025-0007");
  // The third count is 1 as long as the invoice keeps its status and number. A download that
  // altered either would turn it into 0, so the comparison catches changed fields as well as added
  // rows.
  const auto dump = [this] {
    return std::vector<std::int64_t>{
        count("SELECT COUNT(*) FROM audit_log"), count("SELECT COUNT(*) FROM external_refs"),
        count("SELECT COUNT(*) FROM invoices WHERE id = 'final' AND status = 'draft' AND "
              "number = '2025-0007'")};
  };
  const auto before = dump();
  const auto first = download("/api/v1/invoices/final/ubl?company_id=acme");
  const auto second = download("/api/v1/invoices/final/ubl?company_id=acme");
  // Equal bodies also mean that the XML contains nothing that varies from one request to the next.
  EXPECT_EQ(first.body, second.body);
  EXPECT_EQ(download("/api/v1/invoices/final/pdf?company_id=acme").status, 200);
  EXPECT_EQ(download("/api/v1/invoices/final/pdf?company_id=acme").status, 200);
  EXPECT_EQ(dump(), before);
}

TEST(DownloadDisposition, FileNameFromTheNumberAsStored) {
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string, std::string>>
      cases = {
          {"inline", "2025-0007", "pdf", R"(inline; filename="factuur-2025-0007.pdf")"},
          {"inline", "OFF-2025-0003", "pdf", R"(inline; filename="factuur-OFF-2025-0003.pdf")"},
          {"attachment", std::nullopt, "xml", R"(attachment; filename="factuur-concept.xml")"},
          {"attachment", "a\"b c", "xml", R"(attachment; filename="factuur-a"b c.xml")"},
      };
  for (const auto& [disposition, number, extension, expected] : cases) {
    EXPECT_EQ(download_disposition(disposition, number, extension), expected);
  }
}

}  // namespace
}  // namespace brevano::api
