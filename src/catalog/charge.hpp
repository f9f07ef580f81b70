// Charge: a mandatory charge a company adds to items (a recycling fee, a
// deposit, shipping). A plain value; the amount stays text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/enum_texts.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::catalog {

enum class ChargeKind { Fixed, Percentage };

inline constexpr auto kChargeKindTexts = std::to_array<core::EnumText<ChargeKind>>({
    {ChargeKind::Fixed, "fixed"},
    {ChargeKind::Percentage, "percentage"},
});

inline std::string_view to_text(ChargeKind kind) {
  return core::text_of(kChargeKindTexts, kind);
}
inline std::optional<ChargeKind> charge_kind_from_text(std::string_view text) {
  return core::value_of(kChargeKindTexts, text);
}

struct Charge {
  std::string company_id;
  std::string id;
  std::string name;
  ChargeKind kind = ChargeKind::Fixed;
  // A fixed amount, or a percentage when `kind` is Percentage.
  std::string amount;
  invoicing::VatTreatment vat = invoicing::VatTreatment::Standard;
  std::optional<std::string> country;
  bool active = true;
  // Shown as one summed document line instead of one line per item.
  bool aggregate = false;

  friend bool operator==(const Charge&, const Charge&) = default;
};

// The name must not be blank ("error.charge.name_required"); then the amount
// must read as a decimal of any sign within the money bound
// ("error.charge.invalid_amount"). Nothing else is checked.
core::Result<void> validate_charge(const Charge& charge);

}  // namespace brevano::catalog
