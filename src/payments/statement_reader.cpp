/*
 * Chooses the statement format by one character; trimming serves that test only, and the chosen
 * reader's result is returned unchanged.
 */
#include "payments/statement_reader.hpp"

#include "core/text.hpp"
#include "payments/camt053.hpp"
#include "payments/mt940.hpp"

namespace brevano::payments {

core::Result<ParsedStatement> parse_statement(std::string_view text) {
  if (core::trim_ws(text).starts_with('<')) return parse_camt053(text);
  return parse_mt940(text);
}

}  // namespace brevano::payments
