// The preparation of one payment reminder from the store: loads the invoice,
// its payments, the company's levels, the last level sent, the relation and
// the stored text, and runs the pure steps of dunning/dunning_reminder.hpp
// between them. Only reads.
//
// Every store call is its own database unit; no lock is held. Safe on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/app_state.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "dunning/dunning_reminder.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::api {

using dunning::PreparedDunning;

// The reminder of the company's invoice `invoice_id`: the level asked for
// (any level of the company with that ordinal, active or not, due or not),
// or else the level that is due. Fails with NotFound "Invoice" for an
// unknown invoice, Validation "error.dunning.only_invoice",
// "error.dunning.not_finalized", "error.dunning.no_due_date",
// "error.dunning.not_open" or "error.dunning.nothing_due", NotFound
// "DunningLevel" for a level the company lacks, or a store failure.
core::Result<PreparedDunning> prepare_dunning(const AppState& state, std::string_view company_id,
                                              std::string_view invoice_id,
                                              std::optional<std::int64_t> level);

// Gross total minus the recorded payments, exact; may be zero or negative.
core::Result<core::Decimal> outstanding_amount(const AppState& state, std::string_view company_id,
                                               const invoicing::Invoice& invoice);

}  // namespace brevano::api
