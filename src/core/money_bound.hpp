// The money bound: no single amount that this system books or computes for a
// document or a payment reaches 10^15 (a thousand billion) in absolute
// value. No real invoice comes near it, and the decimal type holds about
// 7.9 * 10^28, so sums of billions of bounded amounts still fit: a company's
// whole history, summed in a report, an export or a dashboard figure, can
// never overflow. The bound is on each single amount (a unit price; a
// line's amount, discount and VAT; a document's net, VAT and gross; one
// payment), not on sums over several documents or payments.
//
// It is checked where an amount is made or changed, never where stored
// amounts are read, so what was stored before the bound still reads. Pure;
// thread-safe.
#pragma once

#include "core/decimal.hpp"

namespace brevano::core {

// Whether |amount| < 10^15: 999999999999999.99 is within, 1000000000000000
// (at any scale) is not.
bool within_money_bound(const Decimal& amount);

}  // namespace brevano::core
