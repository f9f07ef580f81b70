// The charges store: a company's mandatory charges (a recycling fee, a
// deposit, shipping) in the table `charges`. One statement per operation
// (the id draw of a new charge is a unit of its own before it). Links from
// catalogue items to charges are not looked at here. Safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/charge.hpp"
#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

inline constexpr std::string_view kChargeColumns =
    "company_id, id, name, kind, amount, vat, country, active, aggregate";

// The company's charges ordered by name (byte order).
core::Result<std::vector<catalog::Charge>> list_charges(Pool& pool, std::string_view company_id);

// Stores the charge and answers its id. A given id is kept untrimmed and
// replaces a row with the same (company, id) whole. A blank id gets "CHG-"
// and the company's next "charge" counter value, four digits at least,
// drawn again while that id is taken, so a new charge never overwrites one.
core::Result<std::string> upsert_charge(Pool& pool, const catalog::Charge& charge);

// A missing charge is no failure; catalogue links to it stay.
core::Result<void> delete_charge(Pool& pool, std::string_view company_id,
                                 std::string_view charge_id);

// Exactly "percentage" is a percentage, any other kind fixed; an unknown VAT
// text is standard.
catalog::Charge charge_from_row(Row& row);

}  // namespace brevano::storage
