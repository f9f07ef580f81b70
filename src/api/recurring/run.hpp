// The recurring run: every due template of one company becomes an invoice,
// finalised (numbered) at once when the template says `auto_send`, and the
// template's next run moves on by one period. The run endpoint and the
// scheduler both run it through run_recurring_templates.
//
// A run sends no e-mail and writes no audit row. It stops at the first
// template that fails: the templates before it keep their documents and
// their moved next run; this one and the later ones wait for the next run.
//
// Thread-safety: a run holds the company's lock (AppState::recurring_locks)
// from selecting the due templates to its last template, so two runs of one
// company never generate from one template twice: the second waits, then
// finds nothing due. Callers must not hold that lock themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/app_state.hpp"
#include "core/date.hpp"
#include "core/result.hpp"
#include "invoicing/recurring.hpp"

namespace brevano::api {

struct GeneratedDocument {
  std::string invoice_id;
  // Given by finalising; none without `auto_send`.
  std::optional<std::string> number;
};

// One generated document in the run's answer.
struct RunItem {
  std::string invoice_id;
  std::optional<std::string> number;
  bool sent = false;
  std::string template_id;
  std::string title;
};

// The calendar date the run works with, read at each use (the local date
// for the endpoint; the scheduler's own clock for its ticks).
using TodaySource = std::function<core::Date()>;

// One template's document dated `today`: computes the moved next run and the
// due date first (a date past the calendar fails the template before
// anything is stored), creates the draft, finalises it when `auto_send`,
// then stores the next run with `active` off once it passes `end_date`.
// A failure after the document was created leaves it (a draft when
// finalising failed) and the template unchanged.
core::Result<GeneratedDocument> generate_from_template(const AppState& state,
                                                       std::string_view company_id,
                                                       const invoicing::RecurringTemplate& tmpl,
                                                       core::Date today);

// The company's run: the templates due on today(), in ascending next run,
// each generated on today() read anew. The items in processing order, or
// the first error.
core::Result<std::vector<RunItem>> run_recurring_templates(const AppState& state,
                                                           std::string_view company_id,
                                                           const TodaySource& today);

}  // namespace brevano::api
