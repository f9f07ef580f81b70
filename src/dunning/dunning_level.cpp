/*
 * Supplies a starting track and picks the next level from a given one. The choice goes by ordinal,
 * not by day count, so a document long overdue still passes through the levels one by one,
 * provided the caller hands in the last ordinal sent.
 */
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

std::optional<DunningLevel> next_due_level(const std::vector<DunningLevel>& levels,
                                           std::int64_t last_ordinal_sent,
                                           std::int64_t days_overdue) {
  // With the default levels at 40 days overdue, nothing sent gives ordinal 1, and 1 sent gives
  // ordinal 2.
  const DunningLevel* chosen = nullptr;
  for (const auto& level : levels) {
    if (!level.active || level.ordinal <= last_ordinal_sent) continue;
    if (days_overdue < level.days_after_due) continue;
    // Strictly smaller: among equal ordinals the first in list order stays.
    if (chosen == nullptr || level.ordinal < chosen->ordinal) chosen = &level;
  }
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

}  // namespace brevano::dunning
