#include "invoicing/totals.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/money_bound.hpp"
#include "core/text.hpp"
#include "invoicing/decimal_input.hpp"

namespace brevano::invoicing {

using core::Decimal;
using core::DomainError;

namespace {

constexpr std::string_view kInvalidQuantity = "error.invoice.invalid_quantity";
constexpr std::string_view kInvalidPrice = "error.invoice.invalid_price";
constexpr std::string_view kInvalidDiscount = "error.invoice.invalid_discount";

struct CountryRate {
  char code[3];
  int rate;
};

constexpr std::array<CountryRate, 27> kEuStandardRates{{
    {"AT", 20}, {"BE", 21}, {"BG", 20}, {"CY", 19}, {"CZ", 21}, {"DE", 19}, {"DK", 25},
    {"EE", 22}, {"ES", 21}, {"FI", 24}, {"FR", 20}, {"GR", 24}, {"HR", 25}, {"HU", 27},
    {"IE", 23}, {"IT", 22}, {"LT", 21}, {"LU", 17}, {"LV", 21}, {"MT", 18}, {"NL", 21},
    {"PL", 23}, {"PT", 23}, {"RO", 19}, {"SE", 25}, {"SI", 22}, {"SK", 23},
}};

// An arithmetic result that does not fit the decimal type is refused with the
// key of the field it came from, never computed wrongly. Products are exact
// (exact_mul): one rounded to fit 28 decimals and then rounded again to
// cents could be a cent off.
core::Result<Decimal> fit(std::optional<Decimal> value, std::string_view key) {
  if (!value) return core::fail(DomainError::validation(std::string(key)));
  return *value;
}

const Decimal& hundred() {
  static const Decimal value = Decimal::from_int(100);
  return value;
}

// value / 100 with the quotient's usual scale (the dividend's scale, more
// only as far as needed), without a long division: a division by 100 is
// always exact two places further on. Totals divide by 100 on every line.
// A quotient that would need more than 28 decimals is nullopt, not rounded.
std::optional<Decimal> div100(const Decimal& value) {
  unsigned __int128 coefficient = value.coefficient();
  int scale = value.scale() + 2;
  if (coefficient == 0) {
    scale = value.scale();
  } else if (coefficient <= UINT64_MAX) {
    auto small = static_cast<std::uint64_t>(coefficient);
    for (int i = 0; i < 2 && small % 10 == 0; ++i, --scale) small /= 10;
    coefficient = small;
  } else {
    for (int i = 0; i < 2 && coefficient % 10 == 0; ++i, --scale) coefficient /= 10;
  }
  return Decimal::from_parts(coefficient, value.is_negative(), scale);
}

// (100 - pct) / 100: the factor a discount percentage leaves.
core::Result<Decimal> discount_factor(const Decimal& pct) {
  auto rest = fit(hundred().checked_sub(pct), kInvalidDiscount);
  if (!rest) return rest;
  // A difference that needs more digits than fit comes back rounded, with
  // fewer decimals than the percentage: such a discount cannot be applied
  // exactly and is refused.
  if (rest->scale() < pct.scale()) {
    return core::fail(DomainError::validation(std::string(kInvalidDiscount)));
  }
  return fit(div100(*rest), kInvalidDiscount);
}

// Whether a computation holds every amount to the money bound: the totals
// of a document being made or changed do; those of stored documents are read
// as they are, so that a document stored before the bound still shows. A
// template argument, so the reads, which run on every listing and report,
// pay nothing for it.
enum class Bound { Unchecked, Checked };

// Under the bound, an amount that reaches it is refused with the key of the
// field it came from, as one the decimal type cannot hold.
template <Bound bound>
core::Result<void> hold(const Decimal& amount, std::string_view key) {
  if constexpr (bound == Bound::Checked) {
    if (!core::within_money_bound(amount)) {
      return core::fail(DomainError::validation(std::string(key)));
    }
  }
  return {};
}

// Every figure of `totals` held to the bound, with `key`.
template <Bound bound>
core::Result<void> hold_totals(const Totals& totals, std::string_view key) {
  if constexpr (bound == Bound::Checked) {
    for (const TreatmentTotal& group : totals.by_treatment) {
      if (auto held = hold<bound>(group.net, key); !held) return held;
      if (auto held = hold<bound>(group.vat, key); !held) return held;
    }
    for (const Decimal* amount : {&totals.net, &totals.vat, &totals.gross}) {
      if (auto held = hold<bound>(*amount, key); !held) return held;
    }
  }
  return {};
}

// The group of `treatment`, appended at the end when it has not occurred yet.
TreatmentTotal& group_of(std::vector<TreatmentTotal>& groups, VatTreatment treatment) {
  for (TreatmentTotal& group : groups) {
    if (group.treatment == treatment) return group;
  }
  return groups.emplace_back(TreatmentTotal{treatment, Decimal(), Decimal()});
}

}  // namespace

std::optional<Decimal> eu_standard_vat_rate(std::string_view country) {
  const std::string_view trimmed = core::trim_ws(country);
  if (trimmed.size() != 2) return std::nullopt;
  const std::string code = core::to_ascii_upper(trimmed);
  for (const CountryRate& entry : kEuStandardRates) {
    if (code == entry.code) return Decimal::from_int(entry.rate);
  }
  return std::nullopt;
}

std::optional<Decimal> vat_rate(VatTreatment treatment, std::optional<std::string_view> country) {
  switch (treatment) {
    case VatTreatment::Standard:
      if (country && !core::is_blank(*country)) {
        if (auto rate = eu_standard_vat_rate(*country)) return rate;
      }
      return Decimal::from_int(21);
    case VatTreatment::Reduced:
      return Decimal::from_int(9);
    case VatTreatment::Zero:
      return Decimal::from_int(0);
    case VatTreatment::Exempt:
    case VatTreatment::Reverse:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

template <Bound bound>
core::Result<LineTotals> line_amounts(const InvoiceLine& line, bool prices_include_vat,
                                      std::optional<std::string_view> country) {
  if (line.line_type == LineType::Text) return LineTotals{};

  auto quantity = parse_decimal_field(line.quantity, kInvalidQuantity);
  if (!quantity) return core::fail(quantity.error());
  auto price = parse_decimal_field(line.unit_price, kInvalidPrice);
  if (!price) return core::fail(price.error());
  if (auto held = hold<bound>(*price, kInvalidPrice); !held) return core::fail(held.error());
  auto amount = fit(quantity->exact_mul(*price), kInvalidQuantity);
  if (!amount) return core::fail(amount.error());
  if (auto held = hold<bound>(*amount, kInvalidQuantity); !held) return core::fail(held.error());

  // A present line discount must read, even when blank; it has no bounds
  // (over 100 makes the line negative).
  std::string_view amount_key = kInvalidQuantity;
  if (line.discount_pct) {
    auto pct = parse_decimal_field(*line.discount_pct, kInvalidDiscount);
    if (!pct) return core::fail(pct.error());
    auto factor = discount_factor(*pct);
    if (!factor) return core::fail(factor.error());
    amount = fit(amount->exact_mul(*factor), kInvalidDiscount);
    if (!amount) return core::fail(amount.error());
    amount_key = kInvalidDiscount;
    if (auto held = hold<bound>(*amount, amount_key); !held) return core::fail(held.error());
  }
  // Rounding to cents can still carry an amount just under the bound onto
  // it.
  const Decimal rounded = amount->round2();
  if (auto held = hold<bound>(rounded, amount_key); !held) return core::fail(held.error());

  const std::optional<Decimal> rate = vat_rate(line.vat, country);
  if (!rate) return LineTotals{rounded, Decimal()};

  if (prices_include_vat && *rate > Decimal()) {
    // Gross is the rounded amount; net is taken out of it (multiplying before
    // dividing) and VAT is the rest, so net + VAT always equals the gross.
    const Decimal& gross = rounded;
    auto scaled = fit(amount->exact_mul(hundred()), kInvalidPrice);
    if (!scaled) return core::fail(scaled.error());
    auto divisor = fit(hundred().checked_add(*rate), kInvalidPrice);
    if (!divisor) return core::fail(divisor.error());
    auto net = fit(scaled->checked_div(*divisor), kInvalidPrice);
    if (!net) return core::fail(net.error());
    const Decimal net2 = net->round2();
    auto vat = fit(gross.checked_sub(net2), kInvalidPrice);
    if (!vat) return core::fail(vat.error());
    if (auto held = hold<bound>(*vat, kInvalidPrice); !held) return core::fail(held.error());
    return LineTotals{net2, *vat};
  }

  // VAT is computed from the rounded net.
  const Decimal& net = rounded;
  auto vat = fit(net.exact_mul(*rate), kInvalidPrice);
  if (!vat) return core::fail(vat.error());
  vat = fit(div100(*vat), kInvalidPrice);
  if (!vat) return core::fail(vat.error());
  const Decimal vat2 = vat->round2();
  if (auto held = hold<bound>(vat2, kInvalidPrice); !held) return core::fail(held.error());
  return LineTotals{net, vat2};
}

template <Bound bound>
core::Result<Totals> sum_line_amounts(std::span<const InvoiceLine> lines, bool prices_include_vat,
                                      std::optional<std::string_view> country) {
  Totals totals;
  totals.by_treatment.reserve(5);
  for (const InvoiceLine& line : lines) {
    auto amounts = line_amounts<bound>(line, prices_include_vat, country);
    if (!amounts) return core::fail(amounts.error());
    TreatmentTotal& group = group_of(totals.by_treatment, line.vat);
    auto net = group.net.checked_add(amounts->net);
    auto vat = group.vat.checked_add(amounts->vat);
    if (!net || !vat) return core::fail(DomainError::validation(std::string(kInvalidQuantity)));
    group.net = *net;
    group.vat = *vat;
  }
  // Exact sums: adding the group sums gives the same value and scale as a
  // running sum over the lines, with half the additions.
  for (const TreatmentTotal& group : totals.by_treatment) {
    auto net = totals.net.checked_add(group.net);
    auto vat = totals.vat.checked_add(group.vat);
    if (!net || !vat) return core::fail(DomainError::validation(std::string(kInvalidQuantity)));
    totals.net = *net;
    totals.vat = *vat;
  }
  auto gross = fit(totals.net.checked_add(totals.vat), kInvalidQuantity);
  if (!gross) return core::fail(gross.error());
  totals.gross = *gross;
  if (auto held = hold_totals<bound>(totals, kInvalidQuantity); !held) {
    return core::fail(held.error());
  }
  return totals;
}

template <Bound bound>
core::Result<Totals> discounted_totals(std::span<const InvoiceLine> lines, bool prices_include_vat,
                                       std::optional<std::string_view> discount_pct,
                                       std::optional<std::string_view> country) {
  auto totals = sum_line_amounts<bound>(lines, prices_include_vat, country);
  if (!totals) return totals;
  auto discount = parse_discount_pct(discount_pct);
  if (!discount) return core::fail(discount.error());
  if (!*discount) return totals;

  auto factor = discount_factor(**discount);
  if (!factor) return core::fail(factor.error());
  // Each group's VAT is discounted as it stands, not recomputed from the
  // discounted net, so the document VAT matches the per-group figures shown.
  Totals result;
  result.by_treatment.reserve(totals->by_treatment.size());
  for (const TreatmentTotal& group : totals->by_treatment) {
    auto net = fit(group.net.exact_mul(*factor), kInvalidDiscount);
    auto vat = fit(group.vat.exact_mul(*factor), kInvalidDiscount);
    if (!net || !vat) return core::fail(DomainError::validation(std::string(kInvalidDiscount)));
    const TreatmentTotal& added = result.by_treatment.emplace_back(
        TreatmentTotal{group.treatment, net->round2(), vat->round2()});
    auto sum_net = fit(result.net.checked_add(added.net), kInvalidDiscount);
    auto sum_vat = fit(result.vat.checked_add(added.vat), kInvalidDiscount);
    if (!sum_net || !sum_vat) {
      return core::fail(DomainError::validation(std::string(kInvalidDiscount)));
    }
    result.net = *sum_net;
    result.vat = *sum_vat;
  }
  auto gross = fit(result.net.checked_add(result.vat), kInvalidDiscount);
  if (!gross) return core::fail(gross.error());
  result.gross = *gross;
  if (auto held = hold_totals<bound>(result, kInvalidDiscount); !held) {
    return core::fail(held.error());
  }
  return result;
}

}  // namespace

core::Result<LineTotals> line_totals_for_country(const InvoiceLine& line, bool prices_include_vat,
                                                 std::optional<std::string_view> country) {
  return line_amounts<Bound::Unchecked>(line, prices_include_vat, country);
}

core::Result<LineTotals> line_totals(const InvoiceLine& line, bool prices_include_vat) {
  return line_totals_for_country(line, prices_include_vat, std::nullopt);
}

core::Result<Totals> sum_lines_for_country(std::span<const InvoiceLine> lines,
                                           bool prices_include_vat,
                                           std::optional<std::string_view> country) {
  return sum_line_amounts<Bound::Unchecked>(lines, prices_include_vat, country);
}

core::Result<Totals> sum_lines(std::span<const InvoiceLine> lines, bool prices_include_vat) {
  return sum_lines_for_country(lines, prices_include_vat, std::nullopt);
}

core::Result<Totals> document_totals(std::span<const InvoiceLine> lines, bool prices_include_vat,
                                     std::optional<std::string_view> discount_pct,
                                     std::optional<std::string_view> country) {
  return discounted_totals<Bound::Unchecked>(lines, prices_include_vat, discount_pct, country);
}

core::Result<Totals> bounded_document_totals(std::span<const InvoiceLine> lines,
                                             bool prices_include_vat,
                                             std::optional<std::string_view> discount_pct,
                                             std::optional<std::string_view> country) {
  return discounted_totals<Bound::Checked>(lines, prices_include_vat, discount_pct, country);
}

core::Result<Totals> invoice_totals(const Invoice& invoice) {
  return document_totals(invoice.lines, invoice.prices_include_vat, invoice.discount_pct,
                         invoice.oss_country);
}

core::Result<Decimal> discount_amount(const Invoice& invoice) {
  auto undiscounted =
      sum_lines_for_country(invoice.lines, invoice.prices_include_vat, invoice.oss_country);
  if (!undiscounted) return core::fail(undiscounted.error());
  auto discounted = invoice_totals(invoice);
  if (!discounted) return core::fail(discounted.error());
  return fit(undiscounted->net.checked_sub(discounted->net), kInvalidDiscount);
}

}  // namespace brevano::invoicing
