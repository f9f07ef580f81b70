#include "core/money_bound.hpp"

#include <array>

namespace brevano::core {

namespace {

using u128 = unsigned __int128;

constexpr int kBoundDigits = 15;

// 10^(15 + scale) for the scales at which a coefficient can reach it: from
// scale 14 on, 10^29 is above the largest coefficient.
constexpr std::array<u128, 14> make_limits() {
  std::array<u128, 14> table{};
  u128 power = 1;
  for (int i = 0; i < kBoundDigits; ++i) power *= 10;
  for (auto& limit : table) {
    limit = power;
    power *= 10;
  }
  return table;
}
constexpr std::array<u128, 14> kLimits = make_limits();

}  // namespace

bool within_money_bound(const Decimal& amount) {
  // |amount| = coefficient / 10^scale, so the test needs no arithmetic on
  // the value itself.
  const auto scale = static_cast<std::size_t>(amount.scale());
  return scale >= kLimits.size() || amount.coefficient() < kLimits[scale];
}

}  // namespace brevano::core
