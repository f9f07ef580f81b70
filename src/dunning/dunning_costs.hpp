// The costs and interest of one reminder. Pure functions; thread-safe.
// Amounts whose interest or total leaves the decimal type's range are refused
// with Validation "error.dunning.amount_out_of_range" rather than computed
// wrongly; every real amount fits.
#pragma once

#include <cstdint>

#include "core/decimal.hpp"
#include "core/result.hpp"
#include "dunning/dunning_level.hpp"

namespace brevano::dunning {

struct DunningCosts {
  core::Decimal costs;
  core::Decimal interest;
};

// Costs by the level's cost mode and interest when the level charges it,
// both rounded half to even to two decimals (fewer decimals are kept).
core::Result<DunningCosts> dunning_costs(const DunningLevel& level,
                                         const core::Decimal& open_amount,
                                         std::int64_t days_overdue);

// costs + interest, no further rounding.
core::Result<core::Decimal> dunning_costs_total(const DunningCosts& costs);

// The statutory scale: 15 % of the first 2500, 10 % of the next 2500, 5 % of
// the next 5000, 1 % of the next 190000 and 0.5 % above; at least 40, at most
// 6775. Zero or less gives 0. Not rounded.
core::Decimal statutory_collection_costs(const core::Decimal& amount);

// Simple interest on a 365-day year: amount × (rate / 100) × (days / 365).
// 0 when any of the three is zero or less. Not rounded.
core::Result<core::Decimal> dunning_interest(const core::Decimal& amount,
                                             const core::Decimal& rate_pct, std::int64_t days);

}  // namespace brevano::dunning
