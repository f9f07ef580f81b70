// The records both bank-statement readers produce, and the synthetic bank
// reference of an entry whose file carries none of its own.
//
// The readers (mt940.hpp, camt053.hpp, statement_reader.hpp) are pure: no
// input or output, no clock, no randomness, no state between calls, so the
// same text always gives the same statement, synthetic references included.
// Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace brevano::payments {

// The one error key of the readers.
inline constexpr std::string_view kMalformed = "error.bankimport.malformed";

// One booked line of a statement. Optional texts are absent or non-empty.
struct StatementEntry {
  // The bank's own reference (CAMT.053), else the synthetic one of
  // entry_id; never empty in a reader's result. The import's de-duplication
  // key, so it must come out the same every time a file is read.
  std::string bank_ref;
  core::Date booked_on;
  // Positive for money received, negative for money paid out; keeps the
  // decimals the file writes (12.50 stays 12.50).
  core::Decimal amount;
  std::string currency = "EUR";
  std::optional<std::string> counterparty_name;
  std::optional<std::string> counterparty_iban;  // as written, not normalised
  std::string description;                       // empty when the file has none
  std::optional<std::string> structured_ref;

  friend bool operator==(const StatementEntry& a, const StatementEntry& b) {
    return a.bank_ref == b.bank_ref && a.booked_on == b.booked_on && a.amount.identical(b.amount) &&
           a.currency == b.currency && a.counterparty_name == b.counterparty_name &&
           a.counterparty_iban == b.counterparty_iban && a.description == b.description &&
           a.structured_ref == b.structured_ref;
  }
};

struct ParsedStatement {
  // The statement's own account as the file writes it; absent when blank.
  std::optional<std::string> account_iban;
  std::vector<StatementEntry> entries;  // in file order
};

// "syn-" and 16 lower-case hex digits: SipHash-1-3 under the all-zero key of
// the four texts, each followed by one 0xFF byte (a byte UTF-8 never holds,
// so no two different tuples join to the same bytes). The date goes in as
// YYYY-MM-DD and the amount as its plain text with its own decimals, so 10.5
// and 10.50 give different references.
std::string entry_id(std::string_view account, std::string_view date_text,
                     std::string_view amount_text, std::string_view description);

// SipHash-1-3 (one compression round per block, three finalisation rounds)
// of `data` under the key (k0, k1).
std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1);

// entry_id of an entry read under `account` (absent: the empty text).
std::string synthetic_reference(const std::optional<std::string>& account, const core::Date& date,
                                const core::Decimal& amount, std::string_view description);

}  // namespace brevano::payments
