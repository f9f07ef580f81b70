/*
 * Stores imported bank lines and moves them between matching states, with the rules for a move
 * written into the WHERE clauses instead of being checked beforehand. A caller that books a line
 * reads it, claims it, stores its payment and, if that fails, releases the line with the status
 * and document it read at the start. The reads share one column list and one row mapper.
 */
#include "storage/bank.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

namespace {

// bank_entry_from_row looks these columns up by name, so the list and the mapper must change
// together. `bank_ref` is stored on insert but not read back.
constexpr std::string_view kEntryColumns =
    "id, statement_id, booked_on, amount, currency, counterparty_name, counterparty_iban, "
    "description, structured_ref, status, matched_invoice_id";

// `tail` follows the table name after one space and holds fixed SQL only; values are bound as
// parameters by the callers.
std::string select_entries(std::string_view tail) {
  return std::string("SELECT ").append(kEntryColumns).append(" FROM bank_entries ").append(tail);
}

}  // namespace

BankEntry bank_entry_from_row(Row& row) {
  BankEntry entry;
  entry.id = row.text("id");
  entry.statement_id = row.text("statement_id");
  entry.booked_on = row.text("booked_on");
  entry.amount = row.text("amount");
  entry.currency = row.text("currency");
  entry.counterparty_name = row.optional_text("counterparty_name");
  entry.counterparty_iban = row.optional_text("counterparty_iban");
  entry.description = row.text("description");
  entry.structured_ref = row.optional_text("structured_ref");
  entry.status = row.text("status");
  entry.matched_invoice_id = row.optional_text("matched_invoice_id");
  return entry;
}

Result<void> insert_bank_statement(Pool& pool, std::string_view company_id,
                                   std::string_view statement_id,
                                   std::optional<std::string_view> account_iban,
                                   std::optional<std::string_view> filename) {
  auto done = pool.execute(
      "INSERT INTO bank_statements (company_id, id, account_iban, filename) VALUES (?1, ?2, ?3, "
      "?4)",
      company_id, statement_id, account_iban, filename);
  if (!done) return fail(done.error());
  return {};
}

Result<std::int64_t> insert_bank_entry(Pool& pool, std::string_view company_id,
                                       const NewBankEntry& entry) {
  // OR IGNORE turns a clash of unique keys into a count of 0 instead of an error, which lets an
  // import count the lines that were new. No status is given here, so a new line starts with the
  // table's default.
  return pool.execute(
      "INSERT OR IGNORE INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, "
      "amount, currency, counterparty_name, counterparty_iban, description, structured_ref) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
      company_id, entry.id, entry.statement_id, entry.bank_ref, entry.booked_on, entry.amount,
      entry.currency, entry.counterparty_name, entry.counterparty_iban, entry.description,
      entry.structured_ref);
}

Result<std::vector<BankEntry>> list_bank_entries(Pool& pool, std::string_view company_id,
                                                 std::string_view status) {
  // One statement serves both uses: with an empty ?2 the first arm holds for every row, while with
  // "booked" it is false and the status comparison decides. The text is built on the first call
  // and then reused.
  static const std::string sql = select_entries(
      "WHERE company_id = ?1 AND (?2 = '' OR status = ?2) ORDER BY booked_on DESC, created_at "
      "DESC");
  return pool.fetch_all(sql, bank_entry_from_row, company_id, status);
}

Result<std::optional<BankEntry>> get_bank_entry(Pool& pool, std::string_view company_id,
                                                std::string_view entry_id) {
  static const std::string sql = select_entries("WHERE company_id = ?1 AND id = ?2");
  return pool.fetch_optional(sql, bank_entry_from_row, company_id, entry_id);
}

Result<void> set_bank_entry_status(Pool& pool, std::string_view company_id,
                                   std::string_view entry_id, std::string_view status,
                                   std::optional<std::string_view> invoice_id) {
  // There is no condition on the present status, so this overwrites a booked line too. Where a
  // booking must survive, claim_bank_entry and ignore_bank_entry are the ones that test for it.
  auto done = pool.execute(
      "UPDATE bank_entries SET status = ?3, matched_invoice_id = ?4 WHERE company_id = ?1 AND id "
      "= ?2",
      company_id, entry_id, status, invoice_id);
  if (!done) return fail(done.error());
  return {};
}

Result<bool> claim_bank_entry(Pool& pool, std::string_view company_id, std::string_view entry_id,
                              std::string_view invoice_id) {
  // The test and the write must stay one statement. SQLite runs writers one after another, so of
  // two claims the first changes 1 row and the second finds 'booked' and changes 0; a separate
  // read before the update would let both pass.
  auto changed = pool.execute(
      "UPDATE bank_entries SET status = 'booked', matched_invoice_id = ?3 WHERE company_id = ?1 "
      "AND id = ?2 AND status <> 'booked'",
      company_id, entry_id, invoice_id);
  if (!changed) return fail(changed.error());
  return *changed > 0;
}

Result<IgnoreOutcome> ignore_bank_entry(Pool& pool, std::string_view company_id,
                                        std::string_view entry_id) {
  // In one transaction with the update, the look-up sees the line as the
  // update found it: a line left unchanged is booked, or missing.
  auto tx = pool.begin();
  if (!tx) return fail(tx.error());
  // The condition also matches a line that is ignored already. SQLite counts matched rows even
  // when the values stay the same, so ignoring twice gives Ignored both times.
  auto changed = tx->execute(
      "UPDATE bank_entries SET status = 'ignored', matched_invoice_id = NULL WHERE company_id = "
      "?1 AND id = ?2 AND status <> 'booked'",
      company_id, entry_id);
  if (!changed) return fail(changed.error());
  auto outcome = IgnoreOutcome::Ignored;
  if (*changed == 0) {
    // SELECT EXISTS yields exactly one row, holding 0 or 1, so a missing line comes back as a
    // value and not as an absent row.
    auto exists = tx->fetch_one(
        "SELECT EXISTS (SELECT 1 FROM bank_entries WHERE company_id = ?1 AND id = ?2)",
        [](Row& row) { return row.integer_at(0) != 0; }, company_id, entry_id);
    if (!exists) return fail(exists.error());
    outcome = *exists ? IgnoreOutcome::Booked : IgnoreOutcome::Missing;
  }
  // The outcome is handed out only after the commit succeeds, so Ignored is not reported for a
  // change that was never stored.
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return outcome;
}

Result<void> release_bank_entry(Pool& pool, std::string_view company_id, std::string_view entry_id,
                                std::string_view invoice_id, std::string_view previous_status,
                                std::optional<std::string_view> previous_invoice_id) {
  // Testing the document as well as the status protects a later booking: if the line is by now
  // booked on B, a release for A changes nothing. as_void drops the row count, so that case is a
  // success to the caller.
  return as_void(pool.execute(
      "UPDATE bank_entries SET status = ?4, matched_invoice_id = ?5 WHERE company_id = ?1 AND id "
      "= ?2 AND status = 'booked' AND matched_invoice_id = ?3",
      company_id, entry_id, invoice_id, previous_status, previous_invoice_id));
}

}  // namespace brevano::storage
