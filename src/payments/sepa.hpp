// The SEPA Core direct-debit file (ISO 20022 pain.008.001.02): one
// payment-information block with the company as creditor and one
// transaction per document, written line by line in a fixed layout (two
// spaces per level, LF line ends, no byte-order mark).
//
// Every amount is written with exactly two decimals, further decimals cut
// off; the control sums add the amounts as written, so they always equal
// the sum of the transactions' amounts, as a bank checks. Texts lose the
// characters XML 1.0 forbids and are then escaped, so the file is always
// well-formed. A pure function; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace brevano::payments {

// One transaction: a document's open amount collected under its relation's
// mandate.
struct DirectDebitEntry {
  std::string number;        // the document number: end-to-end id and remittance
  std::string debtor_name;   // may be empty
  std::string debtor_iban;   // without white space, upper case
  std::string mandate_ref;   // written trimmed
  std::string mandate_date;  // written trimmed, not read as a date
  core::Decimal amount;      // above zero
};

struct DirectDebitBatch {
  std::string company_name;
  std::string creditor_iban;  // without white space, upper case
  std::string creditor_id;    // written trimmed
  core::Date collection_date;
  std::vector<DirectDebitEntry> entries;  // in this order
};

// "QZ-" and the UTC time as YYYYMMDDHHMMSS: the message id, the
// payment-information id and the file's name.
std::string sepa_message_id(std::chrono::system_clock::time_point now);

// The whole document; `now` gives the message id and the creation time
// (UTC, whole seconds, no zone).
std::string write_direct_debit(const DirectDebitBatch& batch,
                               std::chrono::system_clock::time_point now);

// "&" to "&amp;", "<" to "&lt;", ">" to "&gt;"; quotes stay as they are.
std::string xml_escape(std::string_view text);

}  // namespace brevano::payments
