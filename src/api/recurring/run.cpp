/*
 * Generates documents from due templates and moves each template on to its next run.
 * run_recurring_templates takes the company's lock, selects the due templates and calls
 * generate_from_template for one after the other. The latter takes no recurring lock itself and
 * relies on its caller for that. Storing the next run is its last step, so a template moves on
 * only once its document exists and, with `auto_send`, is finalised.
 */
#include "api/recurring/run.hpp"

#include <utility>

#include "api/invoices/finalize.hpp"
#include "invoicing/invoicing_service.hpp"

namespace brevano::api {

core::Result<GeneratedDocument> generate_from_template(const AppState& state,
                                                       std::string_view company_id,
                                                       const invoicing::RecurringTemplate& tmpl,
                                                       core::Date today) {
  // Both dates are computed before anything is stored: a template whose
  // next run or due date would leave the calendar must not leave a document
  // behind at every run.
  auto moved = tmpl;
  // Works on the copy, so the draft below is still built from the template as it was selected.
  auto next_run = invoicing::advance_next_run(moved);
  if (!next_run) return core::fail(next_run.error());
  auto draft = invoicing::draft_from_template(tmpl, today);
  if (!draft) return core::fail(draft.error());
  draft->company_id = company_id;

  auto& invoices = state.store->invoices();
  auto id = invoicing::create_document(invoices, *draft);
  if (!id) return core::fail(id.error());
  GeneratedDocument generated{.invoice_id = std::move(*id), .number = std::nullopt};
  if (tmpl.auto_send) {
    auto number = finalize_invoice(state, company_id, generated.invoice_id);
    if (!number) return core::fail(number.error());
    generated.number = std::move(*number);
  }

  // The end date itself still counts: with an end date of 30 June, a next run on 30 June keeps the
  // template active and one on 1 July switches it off. Without an end date it stays active.
  const bool active = !tmpl.end_date || *next_run <= *tmpl.end_date;
  auto& templates = state.store->recurring();
  if (auto stored = templates.set_next_run(company_id, tmpl.id, *next_run, active); !stored) {
    return core::fail(stored.error());
  }
  return generated;
}

core::Result<std::vector<RunItem>> run_recurring_templates(const AppState& state,
                                                           std::string_view company_id,
                                                           const TodaySource& today) {
  const auto guard = state.recurring_locks->lock(std::string(company_id));
  auto& templates = state.store->recurring();
  // The date is read after the lock is held, so a run that waited past midnight selects by the new
  // day.
  auto due = templates.due(company_id, today());
  if (!due) return core::fail(due.error());
  std::vector<RunItem> items;
  items.reserve(due->size());
  for (const auto& tmpl : *due) {
    auto generated = generate_from_template(state, company_id, tmpl, today());
    if (!generated) return core::fail(generated.error());
    // `sent` repeats the template's `auto_send`. A failed finalise has already returned above, so
    // true here means that finalising succeeded.
    items.push_back(RunItem{
        .invoice_id = std::move(generated->invoice_id),
        .number = std::move(generated->number),
        .sent = tmpl.auto_send,
        .template_id = tmpl.id,
        .title = tmpl.title,
    });
  }
  return items;
}

}  // namespace brevano::api
