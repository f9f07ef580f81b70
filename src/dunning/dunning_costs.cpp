/*
 * Turns an open amount, a level and a number of days into collection costs and simple interest.
 * The parts are worked out unrounded and rounded only in dunning_costs, so dunning_costs_total
 * adds the two amounts as they are shown. Decimal operations that leave the range give an empty
 * optional, which fit turns into one Validation error; the statutory scale needs no such error,
 * since its result is capped.
 */
#include "dunning/dunning_costs.hpp"

#include <array>

namespace brevano::dunning {

using core::Decimal;

namespace {

constexpr std::string_view kOutOfRange = "error.dunning.amount_out_of_range";

core::Result<Decimal> fit(std::optional<Decimal> value) {
  if (!value) return core::fail(core::DomainError::validation(std::string(kOutOfRange)));
  return *value;
}

// The coefficient divided by ten to the power of scale: exact(15, 2) is 0.15 and exact(5, 3) is
// 0.005. The result is dereferenced unchecked, so pass only small constants that surely fit.
Decimal exact(unsigned coefficient, int scale) {
  return *Decimal::from_parts(coefficient, false, scale);
}

}  // namespace

Decimal statutory_collection_costs(const Decimal& amount) {
  const Decimal zero;
  if (amount <= zero) return zero;

  const Decimal minimum = Decimal::from_int(40);
  const Decimal maximum = Decimal::from_int(6775);
  struct Band {
    Decimal width;
    Decimal rate;
  };
  const std::array<Band, 4> bands{{
      {Decimal::from_int(2500), exact(15, 2)},
      {Decimal::from_int(2500), exact(10, 2)},
      {Decimal::from_int(5000), exact(5, 2)},
      {Decimal::from_int(190000), exact(1, 2)},
  }};

  // Each band takes at most its width from what the earlier ones left, so their order matters. For
  // 6000 that is 2500 × 0.15 + 2500 × 0.10 + 1000 × 0.05 = 375 + 250 + 50 = 675.
  Decimal total;
  Decimal remaining = amount;
  for (const Band& band : bands) {
    if (remaining <= zero) break;
    const Decimal portion = remaining < band.width ? remaining : band.width;
    // Portions and rates are small and positive: none of these can overflow.
    total = *total.checked_add(*portion.checked_mul(band.rate));
    remaining = *remaining.checked_sub(portion);
  }
  if (remaining > zero) {
    // Above 200000 the scale goes on at 0.5 %. A sum past the decimal range
    // would lie far above the maximum anyway.
    auto above = remaining.checked_mul(exact(5, 3));
    auto sum = above ? total.checked_add(*above) : std::nullopt;
    if (!sum) return maximum;
    total = *sum;
  }
  // The limits apply to the sum, not to a band: 100 gives 15 and is raised to 40.
  if (total < minimum) return minimum;
  if (total > maximum) return maximum;
  return total;
}

core::Result<Decimal> dunning_interest(const Decimal& amount, const Decimal& rate_pct,
                                       std::int64_t days) {
  const Decimal zero;
  if (amount <= zero || rate_pct <= zero || days <= 0) return zero;
  // Simple interest on a 365-day year, in this order of operations.
  const Decimal hundred = Decimal::from_int(100);
  // For 1000 at 8 % over 73 days: 1000 × 0.08 = 80 a year, times 73 / 365 = 0.2, gives 16.
  auto rate = fit(rate_pct.checked_div(hundred));
  if (!rate) return rate;
  auto yearly = fit(amount.checked_mul(*rate));
  if (!yearly) return yearly;
  auto fraction = fit(Decimal::from_int(days).checked_div(Decimal::from_int(365)));
  if (!fraction) return fraction;
  return fit(yearly->checked_mul(*fraction));
}

core::Result<DunningCosts> dunning_costs(const DunningLevel& level, const Decimal& open_amount,
                                         std::int64_t days_overdue) {
  const Decimal zero;
  Decimal costs;
  switch (level.cost_mode) {
    case CostMode::None:
      break;
    case CostMode::Fixed:
      // A negative fixed amount counts as zero, so a level can't lower the debt.
      costs = level.fixed_amount < zero ? zero : level.fixed_amount;
      break;
    case CostMode::Wik:
      costs = statutory_collection_costs(open_amount);
      break;
  }
  Decimal interest;
  if (days_overdue > 0 && level.include_interest) {
    auto computed = dunning_interest(open_amount, level.interest_rate, days_overdue);
    if (!computed) return core::fail(computed.error());
    interest = *computed;
  }
  return DunningCosts{costs.round2(), interest.round2()};
}

core::Result<Decimal> dunning_costs_total(const DunningCosts& costs) {
  return fit(costs.costs.checked_add(costs.interest));
}

}  // namespace brevano::dunning
