// Reminder levels: a company's dunning track is a list of levels, each
// applying from some days after the due date with its own collection costs
// and, optionally, interest. Plain values; thread-safe as any value type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/enum_texts.hpp"

namespace brevano::dunning {

// Wik is the statutory scale of extrajudicial collection costs.
enum class CostMode { None, Fixed, Wik };

inline constexpr auto kCostModeTexts = std::to_array<core::EnumText<CostMode>>({
    {CostMode::None, "none"},
    {CostMode::Fixed, "fixed"},
    {CostMode::Wik, "wik"},
});

inline std::string_view to_text(CostMode mode) {
  return core::text_of(kCostModeTexts, mode);
}
inline std::optional<CostMode> cost_mode_from_text(std::string_view text) {
  return core::value_of(kCostModeTexts, text);
}

struct DunningLevel {
  std::string company_id;
  // Four digits from the counter "dunning_level" when blank.
  std::string id;
  // Position in the track; also the key of the level's texts.
  std::int64_t ordinal = 0;
  std::string name;
  std::int64_t days_after_due = 0;
  CostMode cost_mode = CostMode::None;
  core::Decimal fixed_amount;
  bool include_interest = false;
  // Yearly rate in percent (8 means 8 %).
  core::Decimal interest_rate;
  bool active = true;

  friend bool operator==(const DunningLevel& a, const DunningLevel& b) {
    // Decimals compare by value and scale: a stored 15.00 is not 15.
    return a.company_id == b.company_id && a.id == b.id && a.ordinal == b.ordinal &&
           a.name == b.name && a.days_after_due == b.days_after_due && a.cost_mode == b.cost_mode &&
           a.fixed_amount.identical(b.fixed_amount) && a.include_interest == b.include_interest &&
           a.interest_rate.identical(b.interest_rate) && a.active == b.active;
  }
};

// The three levels every company starts with, ids left empty:
// "Betalingsherinnering" (7 days), "Aanmaning" (21 days, 15 fixed) and
// "Laatste sommatie" (35 days, statutory costs and 8 % interest).
std::vector<DunningLevel> default_dunning_levels(std::string_view company_id);

// The level due next for a document `days_overdue` days past its due date:
// of the active levels above the last ordinal sent (0: none sent) whose day
// count the document has reached, the one with the smallest ordinal; the
// first in list order among equal ordinals. None when no level qualifies.
std::optional<DunningLevel> next_due_level(const std::vector<DunningLevel>& levels,
                                           std::int64_t last_ordinal_sent,
                                           std::int64_t days_overdue);

}  // namespace brevano::dunning
