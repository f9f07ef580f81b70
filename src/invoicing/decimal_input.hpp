// Reading amounts held as text. Every failure is a Validation error whose key
// names the field; the reason is never reported, and no language's number
// format is recognised ("1,50" fails). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "core/decimal.hpp"
#include "core/result.hpp"

namespace brevano::invoicing {

// Trims Unicode white space, then reads plain decimal notation (".5", "5.",
// "1_000") or, failing that, scientific notation ("1.5e3"). The value keeps
// the text's decimals. Anything else: Validation with `key`.
core::Result<core::Decimal> parse_decimal_field(std::string_view text, std::string_view key);

// An amount of money: parse_decimal_field, and refused with the same `key`
// when it reaches the money bound (core/money_bound.hpp), like a text that
// does not read.
core::Result<core::Decimal> parse_money_field(std::string_view text, std::string_view key);

// The document discount: absent or blank means none; otherwise a decimal from
// 0 to 100 inclusive, else Validation "error.invoice.invalid_discount".
core::Result<std::optional<core::Decimal>> parse_discount_pct(std::optional<std::string_view> text);

}  // namespace brevano::invoicing
