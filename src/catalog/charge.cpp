#include "catalog/charge.hpp"

namespace brevano::catalog {

std::string_view to_text(ChargeKind kind) {
  return kind == ChargeKind::Fixed ? "fixed" : "percentage";
}

std::optional<ChargeKind> charge_kind_from_text(std::string_view text) {
  if (text == "fixed") return ChargeKind::Fixed;
  if (text == "percentage") return ChargeKind::Percentage;
  return std::nullopt;
}

}  // namespace brevano::catalog
