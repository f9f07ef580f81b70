#include "dunning/dunning_level.hpp"

namespace brevano::dunning {

std::string_view to_text(CostMode mode) {
  switch (mode) {
    case CostMode::None:
      return "none";
    case CostMode::Fixed:
      return "fixed";
    case CostMode::Wik:
      return "wik";
  }
  return "none";
}

std::optional<CostMode> cost_mode_from_text(std::string_view text) {
  if (text == "none") return CostMode::None;
  if (text == "fixed") return CostMode::Fixed;
  if (text == "wik") return CostMode::Wik;
  return std::nullopt;
}

std::vector<DunningLevel> default_dunning_levels(std::string_view company_id) {
  using core::Decimal;
  const std::string company(company_id);
  return {
      {company, "", 1, "Betalingsherinnering", 7, CostMode::None, Decimal(), false, Decimal(),
       true},
      {company, "", 2, "Aanmaning", 21, CostMode::Fixed, Decimal::from_int(15), false, Decimal(),
       true},
      {company, "", 3, "Laatste sommatie", 35, CostMode::Wik, Decimal(), true, Decimal::from_int(8),
       true},
  };
}

}  // namespace brevano::dunning
