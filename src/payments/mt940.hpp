// The MT940 reader: a SWIFT customer statement (the tagged text banks
// export) into a ParsedStatement. Lenient by design: it reads only the
// fields :25: (account), :61: (statement line) and :86: (information for the
// account owner), passes over a statement line it cannot read (an amount
// at the money bound of core/money_bound.hpp included) without a word, and
// fails only on a text that holds no :61: field at all. Balances
// and every other field are neither read nor checked.
//
// Pure and thread-safe; one pass to cut the text into fields and one over
// the fields.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "payments/statement.hpp"

namespace brevano::payments {

// The statement, or Validation "error.bankimport.malformed" when no field's
// tag begins with "61". Every entry is in euro and gets its synthetic
// reference from the first :25: value, even in a file of several statements.
core::Result<ParsedStatement> parse_mt940(std::string_view text);

}  // namespace brevano::payments
