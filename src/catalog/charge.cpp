#include "catalog/charge.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "invoicing/decimal_input.hpp"

namespace brevano::catalog {

std::string_view to_text(ChargeKind kind) {
  return kind == ChargeKind::Fixed ? "fixed" : "percentage";
}

std::optional<ChargeKind> charge_kind_from_text(std::string_view text) {
  if (text == "fixed") return ChargeKind::Fixed;
  if (text == "percentage") return ChargeKind::Percentage;
  return std::nullopt;
}

core::Result<void> validate_charge(const Charge& charge) {
  if (core::is_blank(charge.name)) {
    return core::fail(core::DomainError::validation("error.charge.name_required"));
  }
  auto amount = invoicing::parse_decimal_field(charge.amount, "error.charge.invalid_amount");
  if (!amount) return core::fail(amount.error());
  return {};
}

}  // namespace brevano::catalog
