// The preparation of one payment reminder: whether the invoice can be
// reminded, what is still open on it, how late it is, the level that applies
// with its costs and interest, the customer's segment and language, and the
// subject and body with their placeholders filled. Only reads.
//
// Every store call is its own database unit; no lock is held. Safe on any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/decimal.hpp"
#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "documents/dunning_letter.hpp"
#include "dunning/dunning_costs.hpp"
#include "dunning/dunning_level.hpp"
#include "invoicing/invoice.hpp"
#include "relations/relation.hpp"

namespace brevano::api {

using documents::PreparedDunning;
using Placeholders = std::map<std::string, std::string, std::less<>>;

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

// The eleven values a reminder text may name between braces: klant,
// factuurnummer, factuurdatum, vervaldatum, dagen_te_laat, openstaand,
// kosten, rente, totaal, niveau and kosten_zin (the cost sentence of the
// language, empty without costs or interest).
Placeholders dunning_placeholders(const invoicing::Invoice& invoice,
                                  const std::optional<relations::Relation>& relation,
                                  std::int64_t days_overdue, const core::Decimal& outstanding,
                                  const dunning::DunningCosts& costs, const core::Decimal& total,
                                  const dunning::DunningLevel& level, core::DocLang lang);

}  // namespace brevano::api
