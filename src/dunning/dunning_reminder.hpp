// The pure steps of preparing one payment reminder: whether the invoice can
// be reminded, what is still open on it, the level that applies with its
// costs and interest, the customer's segment and language, and the subject
// and body with their placeholders filled. The caller reads the store between
// the steps; nothing here reads or writes anything. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "dunning/dunning_costs.hpp"
#include "dunning/dunning_level.hpp"
#include "dunning/dunning_text.hpp"
#include "invoicing/invoice.hpp"
#include "relations/relation.hpp"

namespace brevano::dunning {

// One reminder as it will be previewed, printed or sent. Holds its own
// copies of everything.
struct PreparedDunning {
  invoicing::Invoice invoice;
  // Absent when the invoice's relation is not (or no longer) stored.
  std::optional<relations::Relation> relation;
  // The relation's segment; "zakelijk" without relation.
  std::string segment;
  // The relation's language; nl without relation.
  core::DocLang lang = core::DocLang::Nl;
  DunningLevel level;
  // Whole days from the due date to today; negative before it.
  std::int64_t days_overdue = 0;
  // Gross total minus payments, exact.
  core::Decimal outstanding;
  DunningCosts costs;
  // outstanding + costs + interest, not rounded further.
  core::Decimal total;
  // Placeholders filled.
  std::string subject;
  std::string body;
};

using Placeholders = std::map<std::string, std::string, std::less<>>;

// In this order: an invoice (Validation "error.dunning.only_invoice"), with
// a number ("error.dunning.not_finalized") and a due date
// ("error.dunning.no_due_date").
core::Result<void> check_remindable(const invoicing::Invoice& invoice);

// The gross total minus `paid`, exact; may be zero or negative. The totals'
// own error when the document's amounts do not read, Validation
// "error.dunning.amount_out_of_range" past the decimal range.
core::Result<core::Decimal> outstanding_amount(const invoicing::Invoice& invoice,
                                               const core::Decimal& paid);

// Validation "error.dunning.not_open" unless something is still open.
core::Result<void> check_open(const core::Decimal& outstanding);

// The level asked for (the first of the company's levels with that ordinal,
// active or not, due or not; NotFound "DunningLevel" when there is none), or
// else the level due next (Validation "error.dunning.nothing_due" when none
// is).
core::Result<DunningLevel> choose_dunning_level(const std::vector<DunningLevel>& levels,
                                                std::optional<std::int64_t> asked,
                                                std::int64_t last_ordinal_sent,
                                                std::int64_t days_overdue);

// Sets the costs and the total from the level, the outstanding amount and
// the days overdue already in `prepared`.
core::Result<void> add_dunning_costs(PreparedDunning& prepared);

// Sets the relation with the segment and language it chooses.
void set_recipient(PreparedDunning& prepared, std::optional<relations::Relation> relation);

// Sets subject and body: the stored text (see resolve_dunning_text) with the
// placeholders filled. Everything else in `prepared` must be set.
void fill_dunning_texts(PreparedDunning& prepared, const std::optional<DunningText>& stored);

// The eleven values a reminder text may name between braces: klant,
// factuurnummer, factuurdatum, vervaldatum, dagen_te_laat, openstaand,
// kosten, rente, totaal, niveau and kosten_zin (the cost sentence of the
// language, empty without costs or interest).
Placeholders dunning_placeholders(const PreparedDunning& prepared);

}  // namespace brevano::dunning
