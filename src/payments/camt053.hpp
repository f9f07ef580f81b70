// The CAMT.053 reader: an ISO 20022 bank-to-customer statement (XML) into a
// ParsedStatement. Elements are found by their local name alone, whatever
// namespace or prefix they carry, so every version of the message reads
// alike. Lenient: an entry without a readable amount (one at the money
// bound of core/money_bound.hpp included) or date is left out
// without a word; only text that is no well-formed XML document (a document
// type declaration included) and a document without any statement or entry
// element fail.
//
// Pure and thread-safe; no recursion, so nesting depth cannot exhaust the
// stack (see xml_tree.hpp).
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "payments/statement.hpp"

namespace brevano::payments {

// The statement, or Validation "error.bankimport.malformed". A statement
// whose entries are all unreadable is a statement without entries.
core::Result<ParsedStatement> parse_camt053(std::string_view text);

}  // namespace brevano::payments
