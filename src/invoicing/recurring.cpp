/*
 * Checks recurring templates, moves their schedule on and builds the invoice draft of a run.
 * Scheduling and drafting are separate steps: advance_next_run changes only the template's
 * next_run, while draft_from_template reads the template and takes its issue date from the caller.
 * Date steps that can leave the supported range come back as errors.
 */
#include "invoicing/recurring.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace brevano::invoicing {

core::Date add_months_clamped(core::Date date, int months) {
  // The calendar type already keeps the day and clamps it to the target
  // month's last day.
  return date.add_months(months);
}

core::Result<core::Date> advance_next_run(RecurringTemplate& tmpl) {
  // Stays empty when the checked addition fails, so next_run is assigned only after the step is
  // known to fit.
  std::optional<core::Date> moved;
  switch (tmpl.frequency) {
    case Frequency::Weekly:
      moved = tmpl.next_run.checked_add_days(7);
      break;
    case Frequency::Monthly:
      // Counts from the current next_run, not from start_date, so each step builds on the date the
      // previous one left.
      moved = tmpl.next_run.checked_add_months(1);
      break;
    case Frequency::Quarterly:
      moved = tmpl.next_run.checked_add_months(3);
      break;
    case Frequency::Yearly:
      moved = tmpl.next_run.checked_add_months(12);
      break;
  }
  if (!moved) {
    return core::fail(core::DomainError::internal("next run after " + tmpl.next_run.to_string() +
                                                  " is past the last supported date"));
  }
  tmpl.next_run = *moved;
  return tmpl.next_run;
}

core::Result<void> check_template(const RecurringTemplate& tmpl) {
  using core::DomainError;
  if (core::is_blank(tmpl.relation_id)) {
    return core::fail(DomainError::validation("error.invoice.no_relation"));
  }
  if (core::is_blank(tmpl.title)) {
    return core::fail(DomainError::validation("error.recurring.title_required"));
  }
  if (tmpl.lines.empty()) return core::fail(DomainError::validation("error.invoice.no_lines"));
  // Equal dates pass, which allows a template that ends on the day it starts; without an end date
  // there is nothing to compare.
  if (tmpl.end_date && *tmpl.end_date < tmpl.start_date) {
    return core::fail(DomainError::validation("error.recurring.end_before_start"));
  }
  return {};
}

core::Result<Invoice> draft_from_template(const RecurringTemplate& tmpl, core::Date issue_date) {
  // A term of -5 becomes 0, making the invoice due on its issue date, so the due date never falls
  // before it.
  const auto term = std::max<std::int64_t>(tmpl.payment_term_days, 0);
  const auto due_date = issue_date.checked_add_days(term);
  if (!due_date) {
    return core::fail(core::DomainError::internal("due date " + std::to_string(term) +
                                                  " days after " + issue_date.to_string() +
                                                  " is past the last supported date"));
  }
  // Fields not set below, such as id, number and discount_pct, keep their defaults;
  // create_document assigns the id and finalize_document the number.
  Invoice draft;
  draft.company_id = tmpl.company_id;
  draft.kind = DocKind::Invoice;
  draft.relation_id = tmpl.relation_id;
  draft.issue_date = issue_date;
  draft.due_date = *due_date;
  draft.currency = tmpl.currency;
  draft.reference = tmpl.reference;
  draft.notes = tmpl.notes;
  draft.status = InvoiceStatus::Draft;
  draft.prices_include_vat = tmpl.prices_include_vat;
  draft.lines = tmpl.lines;
  return draft;
}

}  // namespace brevano::invoicing
