#include "dunning/dunning_level.hpp"

namespace brevano::dunning {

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
