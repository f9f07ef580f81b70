// The one entry point of the bank-statement readers: text whose first
// non-white character is "<" goes to the CAMT.053 reader, every other text
// (an empty one and one that starts with a byte-order mark included) to the
// MT940 reader. No other sniffing and no second attempt with the other
// reader. Pure and thread-safe.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "payments/statement.hpp"

namespace brevano::payments {

// The statement, or Validation "error.bankimport.malformed". The whole text,
// not a trimmed one, reaches the reader. A statement without entries is a
// valid result here; the import refuses it.
core::Result<ParsedStatement> parse_statement(std::string_view text);

}  // namespace brevano::payments
