/*
 * Gathers what one reminder needs into a PreparedDunning, alternating store reads with steps from
 * the dunning library that check or extend it. The order matters: later steps are given the same
 * object and rely on fields set before them. The first failure ends the preparation with its
 * error, and nothing is written to the store. The overdue list shares outstanding_amount, so both
 * work from the same open amount.
 */
#include "api/dunning/prepare.hpp"

#include <utility>

#include "core/clock.hpp"
#include "dunning/dunning_service.hpp"
#include "invoicing/invoicing_service.hpp"
#include "relations/relation_service.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

core::Result<core::Decimal> outstanding_amount(const AppState& state, std::string_view company_id,
                                               const invoicing::Invoice& invoice) {
  // The recorded payments are read anew on each call, so the result reflects the moment of asking,
  // not the moment the invoice was loaded.
  auto paid = storage::payments_total(*state.pool, company_id, invoice.id);
  if (!paid) return core::fail(paid.error());
  return dunning::outstanding_amount(invoice, *paid);
}

core::Result<PreparedDunning> prepare_dunning(const AppState& state, std::string_view company_id,
                                              std::string_view invoice_id,
                                              std::optional<std::int64_t> level) {
  auto& invoices = state.store->invoices();
  auto loaded = invoicing::require_document(invoices, company_id, invoice_id);
  if (!loaded) return core::fail(loaded.error());
  PreparedDunning prepared;
  prepared.invoice = std::move(*loaded);
  const auto& invoice = prepared.invoice;
  // Has to pass before the days overdue are computed, because the due date is dereferenced there
  // without a further test.
  if (auto remindable = dunning::check_remindable(invoice); !remindable) {
    return core::fail(remindable.error());
  }

  auto outstanding = outstanding_amount(state, company_id, invoice);
  if (!outstanding) return core::fail(outstanding.error());
  if (auto open = dunning::check_open(*outstanding); !open) return core::fail(open.error());
  prepared.outstanding = *outstanding;
  prepared.days_overdue = core::today_local().days_since(*invoice.due_date);

  auto& reminders = state.store->dunning();
  auto levels = dunning::list_dunning_levels(reminders, company_id);
  if (!levels) return core::fail(levels.error());
  auto last = reminders.last_level_sent(company_id, invoice.id);
  if (!last) return core::fail(last.error());
  // The requested level is passed on as it came, possibly empty; no earlier reminder counts as 0.
  auto chosen =
      dunning::choose_dunning_level(*levels, level, last->value_or(0), prepared.days_overdue);
  if (!chosen) return core::fail(chosen.error());
  prepared.level = std::move(*chosen);
  // Comes after the open amount, days overdue and level are set, since prepared is all this step
  // is given.
  if (auto costs = dunning::add_dunning_costs(prepared); !costs) return core::fail(costs.error());

  auto& relations = state.store->relations();
  auto relation = relations::load_relation(relations, company_id, invoice.relation_id);
  if (!relation) return core::fail(relation.error());
  dunning::set_recipient(prepared, std::move(*relation));

  // The lookup reads prepared.segment, which no line here assigns itself, so it has to stay behind
  // set_recipient.
  auto stored =
      dunning::find_dunning_text(reminders, company_id, prepared.level.ordinal, prepared.segment);
  if (!stored) return core::fail(stored.error());
  dunning::fill_dunning_texts(prepared, *stored);
  return prepared;
}

}  // namespace brevano::api
