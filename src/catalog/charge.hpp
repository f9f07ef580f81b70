// Charge: a mandatory charge a company adds to items (a recycling fee, a
// deposit, shipping). A plain value; the amount stays text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::catalog {

enum class ChargeKind { Fixed, Percentage };

std::string_view to_text(ChargeKind kind);
std::optional<ChargeKind> charge_kind_from_text(std::string_view text);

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
// must read as a decimal ("error.charge.invalid_amount"), of any sign and
// size. Nothing else is checked.
core::Result<void> validate_charge(const Charge& charge);

}  // namespace brevano::catalog
