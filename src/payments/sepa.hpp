// The SEPA Core direct-debit file (ISO 20022 pain.008.001.02): one
// payment-information block with the company as creditor and one
// transaction per document, written line by line in a fixed layout (two
// spaces per level, LF line ends, no byte-order mark).
//
// Every amount is written with exactly two decimals, further decimals cut
// off; the control sums add the amounts as written, so they always equal
// the sum of the transactions' amounts, as a bank checks. Texts lose the
// characters XML 1.0 forbids and are then escaped, so the file is always
// well-formed; names are cut to the schema's 140 characters.
//
// The checks below refuse every other value the schema would reject, so a
// batch that passes them is written as a file that validates against
// pain.008.001.02. Each looks at a value as it is written: the forbidden
// characters dropped, trimmed where the writer trims. Pure functions;
// thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"

namespace brevano::payments {

// One transaction: a document's open amount collected under its relation's
// mandate.
struct DirectDebitEntry {
  std::string number;        // the document number: end-to-end id and remittance
  std::string debtor_name;   // cut to 140 characters
  std::string debtor_iban;   // without white space, ASCII letters upper case
  std::string mandate_ref;   // written trimmed
  std::string mandate_date;  // written trimmed, as stored once it reads as a date
  core::Decimal amount;      // a cent or more as written
};

struct DirectDebitBatch {
  std::string company_name;   // cut to 140 characters
  std::string creditor_iban;  // without white space, ASCII letters upper case
  std::string creditor_id;    // written trimmed
  core::Date collection_date;
  std::vector<DirectDebitEntry> entries;  // in this order
};

// The Validation refusal "error.sepa." followed by `reason`.
core::DomainError sepa_error(std::string_view reason);

// The creditor, in this order: an IBAN of the schema's form (two capital
// letters, two digits, 1 to 30 letters or digits; else
// "error.sepa.no_creditor_iban"), a creditor id of 1 to 35 characters
// ("error.sepa.no_creditor_id") and a name of at least one character
// ("error.sepa.no_creditor_name"). The entries are not looked at.
core::Result<void> check_creditor(const DirectDebitBatch& batch);

// One entry: a number of 1 to 35 characters (the end-to-end id), a debtor
// name of at least one character, a debtor IBAN of the schema's form, a
// mandate reference of 1 to 35 characters and a mandate date that is a
// calendar date written "%Y-%m-%d"; else "error.sepa.debtor_incomplete".
// The amount is checked as it is added to the control sum.
core::Result<void> check_debtor(const DirectDebitEntry& entry);

// The control sum with `amount` added as written (cut to cents);
// "error.sepa.amount_out_of_range" when the amount or the new sum has more
// than the schema's 18 digits as written.
core::Result<core::Decimal> add_to_control_sum(const core::Decimal& sum,
                                               const core::Decimal& amount);

// "QZ-" and the UTC time as YYYYMMDDHHMMSS: the message id, the
// payment-information id and the file's name.
std::string sepa_message_id(std::chrono::system_clock::time_point now);

// The whole document; `now` gives the message id and the creation time
// (UTC, whole seconds, no zone). The file validates when `batch` passes the
// checks above.
std::string write_direct_debit(const DirectDebitBatch& batch,
                               std::chrono::system_clock::time_point now);

// "&" to "&amp;", "<" to "&lt;", ">" to "&gt;"; quotes stay as they are.
std::string xml_escape(std::string_view text);

}  // namespace brevano::payments
