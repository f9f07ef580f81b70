/*
 * Turns a statement's text into one stored statement and one stored row per entry, then answers
 * how many entries were new. Parsing comes first, so text that cannot be read stores nothing; the
 * statement comes before its entries, since each of them carries its id. The router at the end
 * binds this import and the group's other handlers to their routes and decides where the heavy
 * ones run.
 */
#include "api/payments/bank_import.hpp"

#include <string>

#include "api/payments/bank_handlers.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "json/writer.hpp"
#include "payments/statement_reader.hpp"

namespace brevano::api {

namespace bank {

core::Result<http::Response> import_statement(const AppState& state,
                                              const Input<NoQuery, BankImportBody>& in) {
  const auto& body = in.body;
  const auto company = company_or_default(body.company_id);
  const auto empty = [] { return core::DomainError::validation("error.bankimport.empty"); };
  if (core::is_blank(body.content)) return core::fail(empty());
  auto statement = payments::parse_statement(body.content);
  if (!statement) return core::fail(statement.error());
  // A file that parses but holds no entries gets the same error as blank text, and no statement is
  // stored for it.
  if (statement->entries.empty()) return core::fail(empty());

  // The id is new for each request, so sending one file twice answers two different statement ids,
  // even when the second adds no entries.
  const auto statement_id = core::new_uuid_hex();
  if (auto stored = storage::insert_bank_statement(*state.pool, company, statement_id,
                                                   statement->account_iban, body.filename);
      !stored) {
    return core::fail(stored.error());
  }
  // One statement per line, no transaction: a line that fails leaves the
  // lines before it, and sending the file again counts them as skipped.
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
  storage::NewBankEntry row;
  row.statement_id = statement_id;
  // The texts are moved out of the parsed entries, so those must not be read after the loop. The
  // statement's `account_iban` is left in place, as the answer still needs it.
  for (auto& entry : statement->entries) {
    row.id = core::new_uuid_hex();
    row.bank_ref = std::move(entry.bank_ref);
    row.booked_on = entry.booked_on.to_string();
    row.amount = entry.amount.to_string();
    row.currency = std::move(entry.currency);
    row.counterparty_name = std::move(entry.counterparty_name);
    row.counterparty_iban = std::move(entry.counterparty_iban);
    row.description = std::move(entry.description);
    row.structured_ref = std::move(entry.structured_ref);
    // The insert answers a count, and 0 means the entry was already there. A file of 10 entries
    // with 3 known ones thus answers imported 7, skipped 3.
    auto inserted = storage::insert_bank_entry(*state.pool, company, row);
    if (!inserted) return core::fail(inserted.error());
    (*inserted > 0 ? imported : skipped) += 1;
  }

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("account_iban");
  if (statement->account_iban) {
    w.string(*statement->account_iban);
  } else {
    w.null();
  }
  w.key("imported");
  w.integer(imported);
  w.key("skipped");
  w.integer(skipped);
  w.key("statement_id");
  w.string(statement_id);
  w.key("status");
  w.string("imported");
  w.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace bank

http::Router bankimport_router(StateHandle state) {
  http::Router router;
  // A large statement is thousands of commits: off the I/O threads.
  router.post("/api/v1/bankimport", endpoint(state, bank::import_statement, {.worker_pool = true}));
  // Every imported line and every open invoice: both grow with the
  // company's history.
  router.get("/api/v1/bankimport/entries",
             endpoint(state, bank::list_entries, {.memory_heavy = true}));
  router.get("/api/v1/bankimport/open-invoices",
             endpoint(state, bank::open_invoices, {.memory_heavy = true}));
  router.post("/api/v1/bankimport/entries/:id/confirm", endpoint(state, bank::confirm_entry));
  router.post("/api/v1/bankimport/entries/:id/ignore", endpoint(state, bank::ignore_entry));
  return router;
}

}  // namespace brevano::api
