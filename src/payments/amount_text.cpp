/*
 * Cuts an amount to cents, then pads its text with zeros to two decimals.
 */
#include "payments/amount_text.hpp"

namespace brevano::payments {

core::Decimal cut_to_cents(const core::Decimal& amount) {
  return amount.truncate_dp(2);
}

std::string two_decimals_text(const core::Decimal& amount) {
  const auto cut = cut_to_cents(amount);
  std::string text = cut.to_string();
  // Scale 0 prints no point, so 1234 gains one before its zeros.
  if (cut.scale() == 0) text += ".";
  for (int i = cut.scale(); i < 2; ++i) text += '0';
  return text;
}

}  // namespace brevano::payments
