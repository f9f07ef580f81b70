// The CSV and ZIP exports: exact files, the formula guard, the download
// headers, the selection of the ZIP and its archive as Info-ZIP reads it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "documents/render.hpp"
#include "documents/zip_writer.hpp"
#include "report_fixture.hpp"
#include "support/shell.hpp"

namespace brevano::api::testing {
namespace {

using invoicing::DocKind;
using invoicing::InvoiceStatus;

// The output of a command, standard error included, and whether it
// exited with 0.
std::pair<bool, std::string> run(const std::string& command) {
  // The redirect binds to the last command of a pipeline, and so does the exit status: in `unzip
  // ... | head -c 5` only head's errors and head's result come back.
  auto result = brevano::testing::run_shell(command + " 2>&1");
  return {result.ok, std::move(result.output)};
}

// Descriptors of this process open on files without a name in the
// temporary folder: the ZIP export's archive while it is made and sent.
std::size_t unnamed_temporary_files() {
  namespace fs = std::filesystem;
  const std::string folder = fs::temp_directory_path().string();
  std::size_t count = 0;
  std::error_code ignored;
  // With an error code given, a folder that cannot be opened yields no entries, so the count is
  // then 0 instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
    // A descriptor may close between the listing and this read. The link then reads as an empty
    // path, which fails the prefix test below and is not counted.
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    // Linux appends " (deleted)" to the link target of an open file that has no name left, which
    // tells such files from ordinary ones in the same folder.
    if (target.starts_with(folder) && target.ends_with(" (deleted)")) ++count;
  }
  return count;
}

class ExportsTest : public ReportTest {
 protected:
  Download zip(std::string_view body) { return post_download("/api/v1/export/invoices.zip", body); }
  // The archive saved to a file, for unzip and zipinfo.
  std::string saved(const std::string& bytes) {
    // The name is fixed, so each call overwrites the archive of the call before: finish with one
    // path before saving the next.
    const auto path = (dir_ / "export.zip").string();
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so a command started on the returned path sees all bytes.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(ExportsTest, InvoicesCsvWritesEveryNumberedDocumentByIssueDate) {
  customer("000001", "=Klant, BV");
  customer("000002", "Gewoon");
  // This relation is deleted again below, after an invoice refers to it. The row must survive that
  // and show the relation's id, 000009, where the name would stand.
  customer("000009", "Weg");
  seed({.id = "a", .number = "2024-0001", .issue = "2024-03-01", .due = "2024-03-31"});
  seed({.id = "b", .number = "2024-0002", .issue = "2024-01-15", .relation = "000002"});
  seed({.id = "cn",
        .kind = DocKind::CreditNote,
        .number = "CN-2024-0001",
        .issue = "2024-02-01",
        .lines = {item("1", "10.00")},
        .relation = "000002"});
  seed({.id = "quote",
        .kind = DocKind::Quote,
        .number = "OFF-2024-0001",
        .issue = "2024-02-02",
        .relation = "000002"});
  seed({.id = "c",
        .number = "2024-0003",
        .issue = "2024-03-01",
        .relation = "000009",
        .status = InvoiceStatus::Cancelled});
  // The draft has no number and a quantity that is not a number. It must stay out of the export
  // without being totalled, since an amount that cannot be worked out fails the whole file.
  seed({.id = "draft",
        .issue = "2024-01-01",
        .lines = {item("veel", "1")},
        .status = InvoiceStatus::Draft});
  // The two payments add up to 71.00, leaving 121.00 - 71.00 = 50.00 open. The 200 on the next
  // invoice overpays it: 121.00 - 200 = -79.00. Sums keep the decimals of what was entered, hence
  // "200" beside "71.00".
  pay("a", "21");
  pay("a", "50.00");
  pay("b", "200");
  exec("DELETE FROM relations WHERE id = '000009'");
  open_on("2024-05-15");

  // The guard's apostrophe goes before a negative amount as well as before a name starting with
  // "=", and it stands inside the quotes that the comma calls for. Two invoices share 2024-03-01,
  // and the one seeded later comes first.
  const std::string expected =
      "nummer,soort,datum,vervaldatum,relatie,status,"
      "netto,btw,bruto,betaald,openstaand\n"
      "2024-0002,invoice,2024-01-15,,Gewoon,sent,100."
      "00,21.00,121.00,200,'-79.00\n"
      "CN-2024-0001,credit_note,2024-02-01,,Gewoon,"
      "sent,10.00,2.10,12.10,0,12.10\n"
      "OFF-2024-0001,quote,2024-02-02,,Gewoon,sent,"
      "100.00,21.00,121.00,0,121.00\n"
      "2024-0003,invoice,2024-03-01,,000009,cancelled,"
      "100.00,21.00,121.00,0,121.00\n"
      "2024-0001,invoice,2024-03-01,2024-03-31,\"'="
      "Klant, BV\",sent,100.00,21.00,121.00,71.00,"
      "50.00\n";
  // The period in the second query changes nothing: this export has every numbered document
  // whatever the dates say. The third shows that the company id is trimmed, as %20 decodes to a
  // leading space.
  for (const char* query : {"", "?from=2024-03-01&to=2024-03-01", "?company_id=%20default"}) {
    const auto file = download(std::string("/api/v1/export/invoices.csv") + query);
    EXPECT_EQ(file.status, 200) << query;
    EXPECT_EQ(file.content_type, "text/csv; charset=utf-8");
    EXPECT_EQ(file.disposition, "attachment; filename=\"facturen.csv\"");
    EXPECT_EQ(file.body, expected) << query;
  }
  // A company without documents still gets the header row, so a reader finds the columns in an
  // empty export too.
  const auto empty = download("/api/v1/export/invoices.csv?company_id=empty");
  EXPECT_EQ(empty.body,
            "nummer,soort,datum,vervaldatum,relatie,status,netto,"
            "btw,bruto,betaald,openstaand\n");
}

TEST_F(ExportsTest, InvoicesCsvFailsWholeOnAnUntotallableNumberedDocument) {
  customer("000001", "Klant");
  // The discount is a word, so no total can be worked out. The document has a number and therefore
  // cannot be passed over as a draft is; the answer is the error alone, with no rows before it.
  seed({.id = "a", .number = "1", .discount = "tien"});
  open_on("2024-05-15");
  const auto file = download("/api/v1/export/invoices.csv");
  EXPECT_EQ(file.status, 400);
  EXPECT_EQ(file.body, error_body("error.invoice.invalid_discount"));
}

TEST_F(ExportsTest, RelationsCsvEscapesEveryField) {
  auto full = relation_of("default", "000001", "=Klant, BV");
  // Quotes within a field are doubled and the field itself is quoted, giving "Jan ""JJ"" Jansen".
  // The telephone below starts with "+", so it gets the guard's apostrophe but no quotes.
  full.contact = "Jan \"JJ\" Jansen";
  full.email = "jan@example.nl";
  full.telephone = "+31 6 1234";
  full.commerce_nr = "12345678";
  full.tax_ident = "NL001B01";
  full.street = "Straat 1";
  full.postal_code = "1234 AB";
  full.city = "Utrecht";
  full.iban = "NL91ABNA0417164300";
  full.segment = "particulier";
  add_relation(full);
  customer("000002", "Gewoon");
  // The names cover the bytes that matter to the guard and to quoting. A leading tab, CR, "=" or
  // "@" gets an apostrophe, while a CR or LF further on only causes quoting. Their order follows
  // the first byte: tab 0x09, CR 0x0D, "=" 0x3D, "@" 0x40, then the letters G, M and R.
  customer("000003", "\tTab");
  customer("000004", "@home");
  customer("000005", "Regel\neen");
  customer("000006", "Mid\rden");
  customer("000007", "\rCR");
  open_on("2024-05-15");

  const auto file = download("/api/v1/export/relations.csv");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.content_type, "text/csv; charset=utf-8");
  EXPECT_EQ(file.disposition, "attachment; filename=\"relaties.csv\"");
  // Ordered by name in byte order. A CR inside a field is quoted like a LF,
  // so that no reader takes it for the end of the record.
  EXPECT_EQ(file.body,
            "nummer,naam,contact,email,telefoon,kvk,btw,adres,postcode,plaats,land,"
            "iban,segment\n"
            "000003,'\tTab,,,,,,,,,NL,,zakelijk\n"
            "000007,\"'\rCR\",,,,,,,,,NL,,zakelijk\n"
            "000001,\"'=Klant, BV\",\"Jan \"\"JJ\"\" Jansen\",jan@example.nl,'+31 6 "
            "1234,12345678,"
            "NL001B01,Straat 1,1234 AB,Utrecht,NL,NL91ABNA0417164300,particulier\n"
            "000004,'@home,,,,,,,,,NL,,zakelijk\n"
            "000002,Gewoon,,,,,,,,,NL,,zakelijk\n"
            "000006,\"Mid\rden\",,,,,,,,,NL,,zakelijk\n"
            "000005,\"Regel\neen\",,,,,,,,,NL,,zakelijk\n");
  EXPECT_EQ(download("/api/v1/export/relations.csv?company_id=empty").body,
            "nummer,naam,contact,email,telefoon,kvk,btw,adres,postcode,plaats,"
            "land,iban,segment\n");
}

TEST_F(ExportsTest, ExportsCountAsHeavyRequestsAndReportsDoNot) {
  open_on("2024-05-15");
  // These five come first on purpose: if reports drew on the exports' allowance, the loop of
  // twenty below would be refused at its sixteenth request.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(report("/api/v1/reports/vat").status, 200);
  const char* const paths[] = {"/api/v1/export/invoices.csv", "/api/v1/export/relations.csv"};
  // The two paths alternate, ten requests each, so the refusal after them shows one allowance of
  // twenty shared by the exports and not one per route.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(download(paths[i % 2]).status, 200) << i;
  const auto refused = download("/api/v1/export/relations.csv");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, error_body("error.rate_limited"));
  // Nothing is seeded, so this body would otherwise be answered with 400 for an empty selection.
  // The 429 shows that the limit is applied before the selection.
  EXPECT_EQ(zip("{}").status, 429);
  EXPECT_EQ(report("/api/v1/reports/vat").status, 200);
  EXPECT_EQ(report("/api/v1/dashboard/summary").status, 200);
}

TEST_F(ExportsTest, ZipHoldsThePdfsThenTheIndex) {
  customer("000001", "Klant, BV");
  customer("000002", "=Formule");
  // Slash and dot both become "_" in file names, so 2024/1 and 2024.1 both want 2024_1.pdf. The
  // one written first, here the later 2024.1, keeps the plain name and the other gets an extra
  // "_".
  seed({.id = "first", .number = "2024/1", .issue = "2024-03-01"});
  seed({.id = "second",
        .number = "2024.1",
        .issue = "2024-03-02",
        .relation = "000002",
        .status = InvoiceStatus::Cancelled});
  // The price is entered without decimals, and the index keeps it so: 100, 21 and 121, against
  // 100.00, 21.00 and 121.00 for the other rows.
  seed({.id = "credit",
        .kind = DocKind::CreditNote,
        .number = "CN-1",
        .issue = "2024-03-03",
        .lines = {item("1", "100")}});
  // Names that differ only in case do not count as a clash: both A-1.pdf and a-1.pdf go in without
  // an extra "_".
  seed({.id = "upper", .number = "A-1", .issue = "2024-04-01"});
  seed({.id = "lower", .number = "a-1", .issue = "2024-04-02"});
  // Neither the draft nor the quote may appear in the archive or in the index, whereas the
  // cancelled invoice above stays in both.
  seed({.id = "draft", .issue = "2024-03-05", .status = InvoiceStatus::Draft});
  seed({.id = "quote", .kind = DocKind::Quote, .number = "OFF-1", .issue = "2024-03-05"});
  open_on("2024-05-15");

  const auto file = zip("{}");
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.content_type, "application/zip");
  // The date in the name is the day given to open_on, written without dashes.
  EXPECT_EQ(file.disposition, "attachment; filename=\"facturen-20240515.zip\"");
  const std::string path = saved(file.body);
  // unzip -t unpacks each entry and compares its checksum, so this covers the contents as well as
  // the directory.
  const auto [tested, test_output] = run("unzip -t " + path);
  EXPECT_TRUE(tested) << test_output;
  // Latest created first, then the index.
  EXPECT_EQ(run("zipinfo -1 " + path).second,
            "a-1.pdf\nA-1.pdf\nCN-1.pdf\n2024_1.pdf\n2024_1_.pdf\nindex.csv\n");
  const auto [described, output] = run("zipinfo -v " + path);
  EXPECT_TRUE(described);
  // zipinfo aligns its values in columns; compare with single spaces.
  const std::string verbose = std::regex_replace(output, std::regex(" +"), " ");
  // The entries carry a fixed time, the earliest a DOS date can hold, so the moment of the export
  // leaves no trace in the archive's bytes.
  for (const char* attribute : {"Unix file attributes (100644 octal): -rw-r--r--",
                                "file last modified on (DOS date/time): 1980 Jan 1 00:00:00",
                                "compression method: deflated"}) {
    std::size_t count = 0;
    for (auto at = verbose.find(attribute); at != std::string::npos;
         at = verbose.find(attribute, at + 1)) {
      ++count;
    }
    // Five PDFs and the index make six entries, and each must show the attribute once.
    EXPECT_EQ(count, 6u) << attribute;
  }
  EXPECT_EQ(run("unzip -p " + path + " CN-1.pdf | head -c 5").second, "%PDF-");
  // The rows follow the order of the PDFs and give the number as it is stored, 2024/1, not the
  // file name made from it.
  EXPECT_EQ(run("unzip -p " + path + " index.csv").second,
            "nummer,datum,klant,netto,btw,totaal,status\n"
            "a-1,2024-04-02,\"Klant, BV\",100.00,21.00,121.00,sent\n"
            "A-1,2024-04-01,\"Klant, BV\",100.00,21.00,121.00,sent\n"
            "CN-1,2024-03-03,\"Klant, BV\",100,21,121,sent\n"
            "2024.1,2024-03-02,'=Formule,100.00,21.00,121.00,cancelled\n"
            "2024/1,2024-03-01,\"Klant, BV\",100.00,21.00,121.00,sent\n");
}

// The archive goes through a temporary file on its way out: the bytes are
// those of the archive made whole in memory from the same PDFs and index.
TEST_F(ExportsTest, ZipIsTheArchiveMadeInMemoryByteForByte) {
  customer("000001", "Klant, BV");
  seed({.id = "first", .number = "2024/1", .issue = "2024-03-01"});
  seed({.id = "twin", .number = "2024.1", .issue = "2024-03-02"});
  seed({.id = "credit",
        .kind = DocKind::CreditNote,
        .number = "CN-1",
        .issue = "2024-03-03",
        .lines = {item("1", "100")}});
  open_on("2024-05-15");
  // The count is compared with this baseline and not with zero, as the process may hold other such
  // files open.
  const std::size_t before = unnamed_temporary_files();

  const auto file = zip("{}");
  ASSERT_EQ(file.status, 200) << file.body;
  documents::ZipWriter expected;
  // The order and names must be those the route arrives at by itself: latest created first, with
  // the twin taking 2024_1.pdf before the first invoice needs it.
  const std::pair<const char*, const char*> entries[] = {
      {"credit", "CN-1.pdf"}, {"twin", "2024_1.pdf"}, {"first", "2024_1_.pdf"}};
  for (const auto& [id, name] : entries) {
    storage::SqliteInvoiceRepository repository(*pool_);
    auto document = repository.get("default", id);
    // The outer value tells whether the read succeeded, the inner one whether the document was
    // found; both must hold before the double dereference below.
    ASSERT_TRUE(document && *document) << id;
    // Each PDF is drawn a second time here, so the comparison holds only as long as drawing the
    // same document twice gives the same bytes.
    auto pdf = documents::render_invoice_document(*pool_, *state_->secret_key, *state_->logos,
                                                  "default", **document);
    ASSERT_TRUE(pdf) << id;
    ASSERT_TRUE(expected.add(name, *pdf));
  }
  ASSERT_TRUE(expected.add("index.csv",
                           "nummer,datum,klant,netto,btw,totaal,status\n"
                           "CN-1,2024-03-03,\"Klant, BV\",100,21,121,sent\n"
                           "2024.1,2024-03-02,\"Klant, BV\",100.00,21.00,121.00,sent\n"
                           "2024/1,2024-03-01,\"Klant, BV\",100.00,21.00,121.00,sent\n"));
  // Compared as a plain truth value, so that a mismatch does not print two binary archives.
  EXPECT_TRUE(file.body == expected.finish());
  // The file goes once the answer is sent.
  for (int waited = 0; unnamed_temporary_files() > before && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(unnamed_temporary_files(), before);
}

// The newer document is drawn and written to the archive's file before the
// older one fails: the answer is that failure alone, and the file is gone.
TEST_F(ExportsTest, AZipThatFailsHalfwaySendsTheErrorAndLeavesNoFile) {
  customer("000001", "Klant");
  seed({.id = "broken", .number = "2024-0001", .discount = "tien"});
  seed({.id = "fine", .number = "2024-0002"});
  open_on("2024-05-15");
  const std::size_t before = unnamed_temporary_files();
  // Both ways of selecting are tried: the empty body takes the latest created first, and the list
  // names the good document before the broken one.
  for (const char* body : {"{}", R"({"ids":["fine","broken"]})"}) {
    const auto file = zip(body);
    EXPECT_EQ(file.status, 400) << body;
    EXPECT_EQ(file.body, error_body("error.invoice.invalid_discount")) << body;
    // With a download header the browser would save the error text as if it were the archive.
    EXPECT_FALSE(file.has_disposition) << body;
    // There is no waiting here, unlike after a successful download: the file must already be gone
    // when the error arrives.
    EXPECT_EQ(unnamed_temporary_files(), before) << body;
  }
}

// The exports render or hold a company's whole history: none of them may
// take the worker pool's threads from everything else.
TEST_F(ExportsTest, ExportsRunOnTheMemoryHeavyLane) {
  open_on("2024-05-15");
  // The placement is read from the route table itself; no request is sent, so the rate limit plays
  // no part.
  const http::Router router = api_router(state_);
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/v1/export/invoices.csv"},
      {"GET", "/api/v1/export/relations.csv"},
      {"POST", "/api/v1/export/invoices.zip"},
  };
  for (const auto& [method, path] : routes) {
    const auto match = router.match(path);
    ASSERT_TRUE(match) << path;
    const http::Endpoint* endpoint = http::find_endpoint(*match->path, method);
    // A path can match without having this method, so the pointer is checked before the placement
    // is read.
    ASSERT_NE(endpoint, nullptr) << path;
    EXPECT_EQ(endpoint->placement, http::Placement::MemoryHeavy) << path;
  }
}

TEST_F(ExportsTest, ZipSelectsByIdsOrByPeriod) {
  customer("000001", "Klant");
  seed({.id = "march", .number = "2024-0001", .issue = "2024-03-15"});
  seed({.id = "april", .number = "2024-0002", .issue = "2024-04-15"});
  seed({.id = "draft", .issue = "2024-03-15", .status = InvoiceStatus::Draft});
  seed({.id = "order", .kind = DocKind::Order, .number = "ORD-1", .issue = "2024-03-15"});
  // The second company reuses both the relation id and the invoice id "march", so a lookup that
  // ignored the company would return the wrong document.
  customer("000001", "Acme klant", "NL", {}, "acme");
  seed({.id = "march", .number = "X-1", .issue = "2024-03-15"}, "acme");
  open_on("2024-05-15");

  struct Case {
    const char* body;
    // Null stands for a selection that comes out empty and is answered with 400.
    const char* names;
  };
  // Unknown ids are skipped, a repeated id puts its document in twice, and ids win over a period:
  // "from" 2030 alone would match nothing. Dates compare as text, so "to" 2024-03 shuts out
  // 2024-03-15, which is longer and sorts after it. Drafts and orders stay out even when named by
  // id. An array is read as the fields in order, so [null] leaves everything unset and selects
  // all.
  const Case cases[] = {
      {R"({"ids":["nope","march"]})", "2024-0001.pdf\nindex.csv\n"},
      {R"({"ids":["march","march"],"from":"2030"})", "2024-0001.pdf\n2024-0001_.pdf\nindex.csv\n"},
      {R"({"to":"2024-03"})", nullptr},
      {R"({"from":"2024-03-16"})", "2024-0002.pdf\nindex.csv\n"},
      {R"({"from":"2024-03-01","to":"2024-03-31","kind":"x"})", "2024-0001.pdf\nindex.csv\n"},
      {R"({"company_id":" acme "})", "X-1.pdf\nindex.csv\n"},
      {R"([null])", "2024-0002.pdf\n2024-0001.pdf\nindex.csv\n"},
      {R"({"ids":["draft","order","nope"]})", nullptr},
      {R"({"to":""})", nullptr},
  };
  for (const Case& c : cases) {
    const auto file = zip(c.body);
    if (c.names == nullptr) {
      EXPECT_EQ(file.status, 400) << c.body;
      EXPECT_EQ(file.body, error_body("error.export.nothing")) << c.body;
      continue;
    }
    ASSERT_EQ(file.status, 200) << c.body << " " << file.body;
    EXPECT_EQ(run("zipinfo -1 " + saved(file.body)).second, c.names) << c.body;
  }
}

TEST_F(ExportsTest, ZipBodiesOfTheWrongShapeAreRefused) {
  // No documents are seeded: a body that got as far as the selection would be answered with 400,
  // so each 422 shows that the shape is checked first.
  open_on("2024-05-15");
  struct Case {
    const char* body;
    int status;
    const char* text;
  };
  // The column is where reading stopped: 9 is the digit in the list, 11 the end of null, and 14
  // the closing quote of the second "to", so a duplicate is refused before its value is read.
  const Case cases[] = {
      {"[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid "
       "length 0, expected "
       "struct ZipBody with 4 elements at line 1 column 2"},
      {R"({"ids":[7]})", 422,
       "Failed to deserialize the JSON body into the target type: ids[0]: "
       "invalid type: integer "
       "`7`, expected a string at line 1 column 9"},
      {R"({"ids":null})", 422,
       "Failed to deserialize the JSON body into the target type: ids: invalid "
       "type: null, "
       "expected a sequence at line 1 column 11"},
      {R"({"to":"a","to":"b"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate "
       "field `to` at line 1 "
       "column 14"},
  };
  for (const Case& c : cases) {
    const auto file = zip(c.body);
    EXPECT_EQ(file.status, c.status) << c.body;
    EXPECT_EQ(file.body, c.text) << c.body;
  }
}

}  // namespace
}  // namespace brevano::api::testing
