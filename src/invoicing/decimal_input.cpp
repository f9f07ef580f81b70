/*
 * Reads amounts in layers: parse_decimal_field trims and parses, and the other two call it and add
 * a range check. Range and syntax failures carry the same key.
 */
#include "invoicing/decimal_input.hpp"

#include <string>

#include "core/money_bound.hpp"
#include "core/text.hpp"

namespace brevano::invoicing {

using core::Decimal;
using core::DomainError;

core::Result<Decimal> parse_decimal_field(std::string_view text, std::string_view key) {
  const std::string_view trimmed = core::trim_ws(text);
  if (trimmed.empty()) return core::fail(DomainError::validation(std::string(key)));
  std::optional<Decimal> value = Decimal::parse(trimmed);
  if (!value) return core::fail(DomainError::validation(std::string(key)));
  return *value;
}

core::Result<Decimal> parse_money_field(std::string_view text, std::string_view key) {
  auto value = parse_decimal_field(text, key);
  // A failed parse skips the bound check and is returned as it is.
  if (value && !core::within_money_bound(*value)) {
    return core::fail(DomainError::validation(std::string(key)));
  }
  return value;
}

core::Result<std::optional<Decimal>> parse_discount_pct(std::optional<std::string_view> text) {
  // No discount is a success holding nullopt, whereas "0" gives a present zero.
  if (!text || core::is_blank(*text)) return std::optional<Decimal>{};
  constexpr std::string_view kKey = "error.invoice.invalid_discount";
  core::Result<Decimal> value = parse_decimal_field(*text, kKey);
  if (!value) return core::fail(value.error());
  // Both ends pass: "100" is accepted, "100.01" and "-1" are refused.
  if (*value < Decimal::from_int(0) || *value > Decimal::from_int(100)) {
    return core::fail(DomainError::validation(std::string(kKey)));
  }
  return std::optional<Decimal>{*value};
}

}  // namespace brevano::invoicing
