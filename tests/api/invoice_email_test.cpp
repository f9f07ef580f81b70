// E-mailing documents over HTTP, against the real server and a real SMTP
// server (aiosmtpd) on 127.0.0.1: what arrives (texts by kind and language,
// the PDF, the terms), what is refused and that nothing is sent then, and the
// list endpoint's report per id.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/invoices/email.hpp"
#include "api_fixture.hpp"
#include "core/date.hpp"
#include "invoicing/invoice.hpp"
#include "relations/relation.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"
#include "support/smtp_server.hpp"

namespace brevano::api {
namespace {

using brevano::testing::SmtpTestServer;
using brevano::testing::TempFolder;
using invoicing::DocKind;
using testing::ApiTest;
using testing::error_body;

// Checks the composed subject, body and file name directly, then drives the e-mail endpoints
// through a fixture and reads what the mail server took in. The fixture stores four relations and
// the SMTP settings before it starts the API server; a test adds documents, posts to an endpoint
// and compares the answer with the captured messages. Tests that open a message keep a count of
// those already seen, so each send there must be followed by one read before the next send. The
// refusal and list tests compare plain message totals instead.
TEST(ComposeDocumentEmail, TextsByKindAndLanguage) {
  struct Case {
    DocKind kind;
    core::DocLang lang;
    std::string subject, body, filename;
  };
  // Only English has its own wording here. The Dutch, German and French cases all expect the Dutch
  // text, so a German quote is still an "Offerte".
  const std::string dutch_tail = " als bijlage.\n\nMet vriendelijke groet";
  const std::string english_tail = " attached.\n\nKind regards";
  const std::vector<Case> cases = {
      {DocKind::Invoice, core::DocLang::Nl, "Factuur 2025-0001",
       "Beste Jan,\n\nHierbij factuur 2025-0001" + dutch_tail, "factuur-2025-0001.pdf"},
      {DocKind::Quote, core::DocLang::De, "Offerte 2025-0001",
       "Beste Jan,\n\nHierbij offerte 2025-0001" + dutch_tail, "offerte-2025-0001.pdf"},
      {DocKind::Order, core::DocLang::Fr, "Opdrachtbevestiging 2025-0001",
       "Beste Jan,\n\nHierbij opdrachtbevestiging 2025-0001" + dutch_tail,
       "opdrachtbevestiging-2025-0001.pdf"},
      {DocKind::CreditNote, core::DocLang::Nl, "Creditnota 2025-0001",
       "Beste Jan,\n\nHierbij creditnota 2025-0001" + dutch_tail, "creditnota-2025-0001.pdf"},
      {DocKind::Invoice, core::DocLang::En, "Invoice 2025-0001",
       "Dear Jan,\n\nPlease find invoice 2025-0001" + english_tail, "invoice-2025-0001.pdf"},
      {DocKind::Quote, core::DocLang::En, "Quote 2025-0001",
       "Dear Jan,\n\nPlease find quote 2025-0001" + english_tail, "quote-2025-0001.pdf"},
      {DocKind::Order, core::DocLang::En, "Order 2025-0001",
       "Dear Jan,\n\nPlease find order 2025-0001" + english_tail, "order-2025-0001.pdf"},
      {DocKind::CreditNote, core::DocLang::En, "Credit note 2025-0001",
       "Dear Jan,\n\nPlease find credit note 2025-0001" + english_tail,
       "credit-note-2025-0001.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const auto texts = compose_document_email(c.kind, c.lang, "Jan", "2025-0001");
    EXPECT_EQ(texts.subject, c.subject);
    EXPECT_EQ(texts.body, c.body);
    EXPECT_EQ(texts.filename, c.filename);
  }
}

class InvoiceEmailTest : public ApiTest {
 protected:
  // The mail server has to be up before use_smtp, which needs its port. A failed ASSERT in SetUp
  // is fatal, so GoogleTest skips the test body rather than letting each send fail with a less
  // clear message.
  void SetUp() override {
    ApiTest::SetUp();
    smtp_ = std::make_unique<SmtpTestServer>();
    ASSERT_TRUE(smtp_->ready()) << smtp_->failure();
    add_relation("000001", "Klant BV", "klant@example.com", core::DocLang::Nl);
    // Blanks around the address and a non-ASCII name: the first shows what is trimmed and what is
    // not, the second that the name survives the mail headers.
    add_relation("000002", "Zoë Customer Ltd", " buyer@example.com ", core::DocLang::En);
    // An address of blanks and an absent one are kept as two relations because both must end in
    // the same refusal.
    add_relation("000003", "Blanco", "   ", core::DocLang::Nl);
    add_relation("000004", "Zonder adres", std::nullopt, core::DocLang::Nl);
    use_smtp(smtp_->port(), "facturen@winkel.nl", "Winkel");
    start(/*single_user=*/true);
  }

  // Hides the base overload of the same name, hence the qualified call at the end. An `email` of
  // nullopt means the relation has no address at all, which differs from a blank one.
  void add_relation(std::string_view id, std::string_view name, std::optional<std::string> email,
                    core::DocLang lang) {
    auto relation = relation_of("default", id, name);
    relation.email = std::move(email);
    relation.lang = lang;
    ApiTest::add_relation(relation);
  }
  void set(std::string_view key, std::string_view value) { ApiTest::set("default", key, value); }

  // A document of relation `relation`, numbered (and "sent") unless `number`
  // is empty; its id.
  std::string add_document(std::string_view relation, std::string_view number,
                           DocKind kind = DocKind::Invoice) {
    // The counter gives doc1, doc2 and so on, so ids are unique within one test and known before
    // the document is stored.
    auto document =
        sample_document("default", "doc" + std::to_string(++documents_), kind, std::nullopt);
    // Number and status are set together: a document with an empty `number` keeps what
    // sample_document gave it and serves as the draft in the refusal cases.
    if (!number.empty()) {
      document.number = std::string(number);
      document.status = invoicing::InvoiceStatus::Sent;
    }
    document.relation_id = relation;
    ApiTest::add_document(document);
    return document.id;
  }

  // The request body is empty; `query` is appended as it stands and so must bring its own "?".
  testing::Answer email(std::string_view id, std::string_view query = "") {
    return post("/api/v1/invoices/" + std::string(id) + "/email" + std::string(query), "");
  }

  // The report of the only message received since the last call; attachments
  // are written to `extract` when given.
  std::map<std::string, std::string> only_new_message(
      const std::optional<std::filesystem::path>& extract = std::nullopt) {
    // Compares the total received with the count already seen plus one. With 2 seen, exactly 3
    // must be there; 2 means nothing arrived and 4 means one too many.
    const auto received = smtp_->messages();
    EXPECT_EQ(received.size(), seen_ + 1);
    // EXPECT does not stop the function, so this return keeps back() from being called on an empty
    // list. The seen count is left as it was.
    if (received.size() != seen_ + 1) return {};
    seen_ = received.size();
    auto report = SmtpTestServer::inspect(received.back().file, extract);
    EXPECT_EQ(report["defects"], "");
    return report;
  }
  // Total since this fixture's mail server started. It leaves the seen count alone, so it can be
  // mixed with only_new_message.
  std::size_t received() const { return smtp_->messages().size(); }

  std::unique_ptr<SmtpTestServer> smtp_;
  int documents_ = 0;
  // Messages already accounted for; moved on by only_new_message alone, and only after exactly one
  // new message was found.
  std::size_t seen_ = 0;
};

TEST_F(InvoiceEmailTest, SendsTheRenderedPdfInTheRelationsLanguage) {
  const auto dutch = add_document("000001", "2025-0001");
  const auto english = add_document("000002", "CN-2025-0004", DocKind::CreditNote);
  // Counted after the documents are added, so that the comparison at the end measures the sending
  // alone.
  const auto audit_rows = count("SELECT COUNT(*) FROM audit_log");

  auto answer = email(dutch);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"sent","to":"klant@example.com"})");
  // Must outlive the pdftotext call below, which reads the attachment extracted into this folder.
  TempFolder files;
  auto report = only_new_message(files.path());
  const std::map<std::string, std::string> expected = {
      {"subject", "Factuur 2025-0001"},
      {"from_name", "Winkel"},
      {"from_address", "facturen@winkel.nl"},
      {"to_name", "Klant BV"},
      {"to_address", "klant@example.com"},
      {"text",
       "Beste Klant BV,\n\nHierbij factuur 2025-0001 als bijlage.\n\nMet vriendelijke groet"},
      {"attachments", "1"},
      {"attachment_1_filename", "factuur-2025-0001.pdf"},
      {"attachment_1_type", "application/pdf"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(report[key], value) << key;
  // The extracted attachment is named by its position, "1". The final "-" makes pdftotext write to
  // standard output, so the number and customer name are looked for in the rendered page itself.
  const auto text = brevano::testing::command_output(
      "pdftotext " + brevano::testing::quoted_path(files.path() / "1") + " -");
  EXPECT_NE(text.find("2025-0001"), std::string::npos) << text;
  EXPECT_NE(text.find("Klant BV"), std::string::npos) << text;

  // The address goes out as stored, blanks included, and comes back so.
  answer = email(english);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"sent","to":" buyer@example.com "})");
  report = only_new_message();
  EXPECT_EQ(report["subject"], "Credit note CN-2025-0004");
  EXPECT_EQ(report["to_name"], "Zoë Customer Ltd");
  // The message carries the bare address although the answer above repeats the stored one with its
  // blanks.
  EXPECT_EQ(report["to_address"], "buyer@example.com");
  EXPECT_EQ(report["text"],
            "Dear Zoë Customer Ltd,\n\nPlease find credit note CN-2025-0004 attached.\n\n"
            "Kind regards");
  // The space in "credit note" becomes a hyphen in the file name, while the document number keeps
  // its capitals.
  EXPECT_EQ(report["attachment_1_filename"], "credit-note-CN-2025-0004.pdf");

  // Sending writes nothing: status and audit log as before, and again works.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE status = 'sent'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audit_rows);
  // The document is already marked sent, and that does not block a second message.
  EXPECT_EQ(email(dutch).status, 200);
  only_new_message();
}

TEST_F(InvoiceEmailTest, AttachesTheTermsOnlyWhenAskedAndStored) {
  const auto id = add_document("000001", "2025-0001");
  struct Case {
    std::string attach_terms;
    std::string mime;            // empty: no terms stored
    std::string filename, type;  // empty: no second attachment
  };
  // Only the exact text "true" attaches the terms. The .pdf name needs the stored type spelled
  // exactly "application/pdf"; in capitals the file is named .bin, though the type reported is
  // lower case.
  const std::vector<Case> cases = {
      {"true", "application/pdf", "algemene-voorwaarden.pdf", "application/pdf"},
      {"true", "image/png", "algemene-voorwaarden.bin", "image/png"},
      {"true", "APPLICATION/PDF", "algemene-voorwaarden.bin", "application/pdf"},
      {"true", "", "", ""},
      {"TRUE", "application/pdf", "", ""},
      {" true", "application/pdf", "", ""},
      {"1", "application/pdf", "", ""},
  };
  // Five bytes, which is where the expected size "5" comes from. They are no real PDF, so the
  // terms go out without their content having to match the stored type.
  const storage::Bytes terms = {'t', 'e', 'r', 'm', 's'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attach_terms + " / " + c.mime);
    set("attach_terms", c.attach_terms);
    // Removes the terms stored by the cases before it; the cases after it store them again.
    if (c.mime.empty()) {
      ASSERT_TRUE(storage::delete_company_asset(*pool_, "default", "terms"));
    } else {
      ASSERT_TRUE(storage::put_company_asset(*pool_, "default", "terms", c.mime, terms));
    }
    ASSERT_EQ(email(id).status, 200);
    // Reads this iteration's message, which keeps the seen count in step for the next case.
    auto report = only_new_message();
    EXPECT_EQ(report["attachment_1_filename"], "factuur-2025-0001.pdf");
    if (c.filename.empty()) {
      EXPECT_EQ(report["attachments"], "1");
    } else {
      EXPECT_EQ(report["attachments"], "2");
      EXPECT_EQ(report["attachment_2_filename"], c.filename);
      EXPECT_EQ(report["attachment_2_type"], c.type);
      EXPECT_EQ(report["attachment_2_size"], "5");
    }
  }
}

TEST_F(InvoiceEmailTest, RefusalsSendNothing) {
  const auto draft = add_document("000001", "");
  const auto blank_address = add_document("000003", "2025-0002");
  const auto no_address = add_document("000004", "2025-0003");
  // Shares relation 000001 with the draft and the good document, so that relation can be deleted
  // only after the table has run.
  const auto gone_relation = add_document("000001", "2025-0004");
  const auto good = add_document("000001", "2025-0005");
  // Written unchanged into a header, this name would start a Bcc line of its own. The address is
  // valid, so the name is the sole ground for refusal.
  add_relation("000005", "Evil\r\nBcc: stiekem@example.com", "klant@example.com",
               core::DocLang::Nl);
  const auto header_injection = add_document("000005", "2025-0006");
  struct Case {
    std::string name;
    std::string id, query;
    std::string setting, value;  // a setting changed for this case only
    int status;
    std::string key;
  };
  // Each row breaks one thing. Another company's document answers like an unknown one, and all
  // delivery problems share one key. "False" with a capital F does not turn STARTTLS off, so the
  // send fails against a server that does not offer it.
  const std::vector<Case> cases = {
      {"draft", draft, "", "", "", 400, "error.payment.not_finalized"},
      {"unknown document", "nope", "", "", "", 404, "error.not_found"},
      {"another company's document", good, "?company_id=acme", "", "", 404, "error.not_found"},
      {"address of blanks", blank_address, "", "", "", 400, "error.delivery.no_email"},
      {"no address", no_address, "", "", "", 400, "error.delivery.no_email"},
      {"line break in the relation's name", header_injection, "", "", "", 400,
       "error.delivery.failed"},
      {"blank SMTP host", good, "", "smtp_host", " ", 400, "error.delivery.failed"},
      {"no sender address", good, "", "smtp_from_email", "", 400, "error.delivery.failed"},
      {"server not listening", good, "", "smtp_port", "1", 400, "error.delivery.failed"},
      {"STARTTLS required, not offered", good, "", "smtp_starttls", "False", 400,
       "error.delivery.failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string old;
    if (!c.setting.empty()) {
      // Read before the change and written back after the request, so the next case starts from
      // working SMTP settings.
      old = storage::get_setting(*pool_, "default", c.setting, "");
      set(c.setting, c.value);
    }
    const auto answer = email(c.id, c.query);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, error_body(c.key));
    if (!c.setting.empty()) set(c.setting, old);
  }
  // Last: the relation of a numbered document no longer exists.
  ASSERT_TRUE(pool_->execute("DELETE FROM relations WHERE id = '000001'"));
  // The document is still found, but without its relation there is no address, hence the same key
  // as for a missing one.
  const auto answer = email(gone_relation);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, error_body("error.delivery.no_email"));
  // No request in this test may deliver, so one total at the end covers the table and the deleted
  // relation alike.
  EXPECT_EQ(received(), 0u);
}

TEST_F(InvoiceEmailTest, ListReportsEveryIdInOrder) {
  const auto draft = add_document("000001", "");
  const auto good = add_document("000001", "2025-0001");
  const auto english = add_document("000002", "2025-0002");

  struct Case {
    std::string name;
    std::string path, body;
    int status;
    std::string answer;
    std::size_t messages;
  };
  // In the five-id case the two errors do not stop the rest, and the repeated id is sent twice:
  // sent 3, total 5. The company comes from the body, not the query: "?company_id=acme" has no
  // effect there, while " acme " in the body is trimmed and finds nothing.
  const std::vector<Case> cases = {
      {"empty list", "/api/v1/bulk/email", R"({"ids":[]})", 200,
       R"({"results":[],"sent":0,"total":0})", 0},
      {"draft, unknown, sent, sent twice", "/api/v1/bulk/email?company_id=acme",
       R"({"ids":[")" + draft + R"(","nope",")" + good + R"(",")" + english + R"(",")" + good +
           R"("]})",
       200,
       R"({"results":[{"error_key":"error.payment.not_finalized","id":")" + draft +
           R"(","status":"error"},{"error_key":"error.not_found","id":"nope","status":"error"},)"
           R"({"id":")" +
           good + R"(","status":"sent","to":"klant@example.com"},{"id":")" + english +
           R"(","status":"sent","to":" buyer@example.com "},{"id":")" + good +
           R"(","status":"sent","to":"klant@example.com"}],"sent":3,"total":5})",
       3},
      {"another company's ids", "/api/v1/bulk/email",
       R"({"company_id":" acme ","ids":[")" + good + R"("]})", 200,
       R"({"results":[{"error_key":"error.not_found","id":")" + good +
           R"(","status":"error"}],"sent":0,"total":1})",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages pile up over the cases, so each case is judged by the difference.
    const auto before = received();
    const auto answer = post(c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(received() - before, c.messages);
  }
  // Without `ids` the body is refused before the handler runs.
  EXPECT_EQ(post("/api/v1/bulk/email", R"({"company_id":"default"})").status, 422);
}

}  // namespace
}  // namespace brevano::api
