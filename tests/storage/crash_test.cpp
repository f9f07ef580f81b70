// A writer killed with SIGKILL in the middle of its work loses nothing it
// reported as stored, and leaves no half-written document behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using invoicing::Invoice;
using invoicing::InvoiceLine;

// The document the writer stores as number `n`: its content follows from n,
// so the reader can rebuild what must be there.
Invoice document(int n) {
  Invoice invoice;
  invoice.company_id = "acme";
  invoice.id = "doc-" + std::to_string(n);
  invoice.relation_id = "000001";
  invoice.issue_date = *core::Date::from_ymd(2025, 1 + n % 12, 1 + n % 28);
  invoice.notes = "document " + std::to_string(n);
  for (int line = 1; line <= 1 + n % 7; ++line) {
    invoice.lines.push_back(InvoiceLine{
        line, invoicing::LineType::Item, "line " + std::to_string(line), std::to_string(n) + ".5",
        "uur", "12.34", invoicing::VatTreatment::Standard, std::nullopt, std::nullopt});
  }
  return invoice;
}

// The child: inserts documents until killed, printing each id once stored.
[[noreturn]] void write_until_killed(const std::string& path, int out) {
  auto pool = Pool::open(path);
  if (!pool) _exit(2);
  SqliteInvoiceRepository invoices(**pool);
  for (int n = 0;; ++n) {
    const Invoice invoice = document(n);
    if (!invoices.insert(invoice)) _exit(3);
    const std::string line = invoice.id + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }
}

class CrashTest : public testing::StoreTest {};

TEST_F(CrashTest, KilledWriterLosesNothingItReported) {
  relations::Relation relation;
  relation.company_id = "acme";
  relation.id = "000001";
  relation.name = "Klant";
  ASSERT_TRUE(SqliteRelationRepository(pool()).insert(relation));
  pool_.reset();  // the child opens its own connections

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    write_until_killed(db_path(), pipe_fds[1]);
  }
  close(pipe_fds[1]);

  // Read the ids reported so far, then kill the writer mid-stream.
  std::set<std::string> reported;
  FILE* reports = fdopen(pipe_fds[0], "r");
  ASSERT_NE(reports, nullptr);
  char buffer[128];
  while (reported.size() < 300 && std::fgets(buffer, sizeof buffer, reports) != nullptr) {
    std::string id(buffer);
    if (id.ends_with('\n')) id.pop_back();
    reported.insert(id);
  }
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // What the pipe still holds was reported too.
  while (std::fgets(buffer, sizeof buffer, reports) != nullptr) {
    std::string id(buffer);
    if (id.ends_with('\n')) reported.insert(id.substr(0, id.size() - 1));
  }
  std::fclose(reports);
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself with " << WEXITSTATUS(status);

  auto reopened = Pool::open(db_path());
  ASSERT_TRUE(reopened) << reopened.error().display();
  pool_ = *reopened;
  auto check = pool().fetch_one("PRAGMA integrity_check", [](Row& r) { return r.text_at(0); });
  ASSERT_TRUE(check) << check.error().display();
  EXPECT_EQ(*check, "ok");

  SqliteInvoiceRepository invoices(pool());
  for (const std::string& id : reported) {
    auto stored = invoices.get("acme", id);
    ASSERT_TRUE(stored) << stored.error().display();
    ASSERT_TRUE(stored->has_value()) << id << " was reported but is missing";
    EXPECT_EQ(**stored, document(std::stoi(id.substr(4)))) << id;
  }
  // Whatever else was stored (the document in flight) is whole as well.
  auto all = invoices.list("acme", std::nullopt, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_GE(all->size(), reported.size());
  EXPECT_LE(all->size(), reported.size() + 1);
  for (const Invoice& stored : *all) {
    EXPECT_EQ(stored, document(std::stoi(stored.id.substr(4)))) << stored.id;
  }
}

}  // namespace
}  // namespace brevano::storage
