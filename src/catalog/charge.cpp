/*
 * Checks a charge's name first and its amount second. Unlike an item's price, the amount may be
 * negative, so "-2.50" passes.
 */
#include "catalog/charge.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "invoicing/decimal_input.hpp"

namespace brevano::catalog {

core::Result<void> validate_charge(const Charge& charge) {
  if (core::is_blank(charge.name)) {
    return core::fail(core::DomainError::validation("error.charge.name_required"));
  }
  auto amount = invoicing::parse_money_field(charge.amount, "error.charge.invalid_amount");
  if (!amount) return core::fail(amount.error());
  return {};
}

}  // namespace brevano::catalog
