// The bank store: imported statements (`bank_statements`) and their lines
// (`bank_entries`) with each line's matching status. A line is unique per
// company by its id and by its bank reference, so importing a statement again
// adds no lines. One statement per operation (ignoring: a transaction
// around one); safe on any thread. The bank import and its entry routes
// use it (api/payments).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

struct BankEntry {
  std::string id;
  std::string statement_id;
  std::string booked_on;
  // Decimal text as imported.
  std::string amount;
  std::string currency;
  std::optional<std::string> counterparty_name;
  std::optional<std::string> counterparty_iban;
  std::string description;
  std::optional<std::string> structured_ref;
  // "unmatched" at import, "booked" against a document, or "ignored".
  std::string status;
  std::optional<std::string> matched_invoice_id;

  friend bool operator==(const BankEntry&, const BankEntry&) = default;
};

// One line of a statement as the import hands it over.
struct NewBankEntry {
  std::string id;
  std::string statement_id;
  std::string bank_ref;
  std::string booked_on;  // "%Y-%m-%d"
  std::string amount;
  std::string currency;
  std::optional<std::string> counterparty_name;
  std::optional<std::string> counterparty_iban;
  std::string description;
  std::optional<std::string> structured_ref;
};

core::Result<void> insert_bank_statement(Pool& pool, std::string_view company_id,
                                         std::string_view statement_id,
                                         std::optional<std::string_view> account_iban,
                                         std::optional<std::string_view> filename);

// The number of lines inserted: 1, or 0 when the company holds the line's id
// or bank reference already (the stored line stays as it was). The statement
// must exist in the company (the table's trigger refuses the line otherwise).
core::Result<std::int64_t> insert_bank_entry(Pool& pool, std::string_view company_id,
                                             const NewBankEntry& entry);

// The company's lines with `status` (the empty text: every line), latest
// booking first, then latest stored first.
core::Result<std::vector<BankEntry>> list_bank_entries(Pool& pool, std::string_view company_id,
                                                       std::string_view status);
core::Result<std::optional<BankEntry>> get_bank_entry(Pool& pool, std::string_view company_id,
                                                      std::string_view entry_id);
// Sets status and matched document (none clears it); a missing line is no
// failure.
core::Result<void> set_bank_entry_status(Pool& pool, std::string_view company_id,
                                         std::string_view entry_id, std::string_view status,
                                         std::optional<std::string_view> invoice_id);

// Books the line on a document in one conditional statement: status
// "booked" and the document set only where the status is not "booked"
// already. True when this call booked it; false when it was booked (or is
// missing), so of concurrent callers exactly one wins.
core::Result<bool> claim_bank_entry(Pool& pool, std::string_view company_id,
                                    std::string_view entry_id, std::string_view invoice_id);
enum class IgnoreOutcome {
  Ignored,  // the line is "ignored" now, with no document
  Booked,   // the line is booked and stays as it was
  Missing,  // the company has no such line
};
// Sets the line "ignored" with no document unless it is booked, in one
// conditional statement: of an ignore and a claim_bank_entry of one line at
// the same time, either the ignore comes first and the claim books the
// ignored line, or the claim does and the ignore leaves it booked.
core::Result<IgnoreOutcome> ignore_bank_entry(Pool& pool, std::string_view company_id,
                                              std::string_view entry_id);
// Undoes claim_bank_entry when the payment it was for could not be stored:
// puts back the status and document the line had, only while it is still
// booked on `invoice_id`.
core::Result<void> release_bank_entry(Pool& pool, std::string_view company_id,
                                      std::string_view entry_id, std::string_view invoice_id,
                                      std::string_view previous_status,
                                      std::optional<std::string_view> previous_invoice_id);

BankEntry bank_entry_from_row(Row& row);

}  // namespace brevano::storage
