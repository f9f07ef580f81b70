/*
 * Builds the overdue answer by joining invoices, payments, reminder levels and the reminder log.
 * The invoices and levels are loaded once; payments and the last level sent are then read per
 * invoice, and each surviving invoice is written straight into the output string. A failure
 * returns before that string is handed out, so half a list never reaches the caller.
 */
#include "api/dunning/overdue.hpp"

#include "api/dunning/prepare.hpp"
#include "core/clock.hpp"
#include "dunning/dunning_level.hpp"
#include "dunning/dunning_service.hpp"
#include "invoicing/invoicing_service.hpp"
#include "json/writer.hpp"

namespace brevano::api {

core::Result<std::string> overdue_list_json(const AppState& state, std::string_view company_id) {
  auto& invoices = state.store->invoices();
  auto documents =
      invoicing::list_documents(invoices, company_id, invoicing::DocKind::Invoice, std::nullopt);
  if (!documents) return core::fail(documents.error());
  auto& reminders = state.store->dunning();
  auto levels = dunning::list_dunning_levels(reminders, company_id);
  if (!levels) return core::fail(levels.error());
  // Taken once, so that all rows count from the same date even when the loop runs past midnight.
  const auto today = core::today_local();

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& invoice : *documents) {
    // The tests run in this order so that payments are read only for
    // numbered invoices past their due date, and the log only for open ones.
    if (!invoice.due_date || !invoice.number) continue;
    const auto days = today.days_since(*invoice.due_date);
    // An invoice due today gives 0 and is left out; one due yesterday gives 1 and is listed.
    if (days < 1) continue;
    auto outstanding = outstanding_amount(state, company_id, invoice);
    if (!outstanding) return core::fail(outstanding.error());
    // Overpaid counts as settled too: 100 gross with 120 paid leaves -20.
    if (*outstanding <= core::Decimal()) continue;
    auto last = reminders.last_level_sent(company_id, invoice.id);
    if (!last) return core::fail(last.error());
    // No reminder yet is passed as 0 here, but written as null in last_level_sent below.
    const auto next = dunning::next_due_level(*levels, last->value_or(0), days);

    w.begin_object();
    w.key("days_overdue");
    w.integer(days);
    w.key("due_date");
    w.string(invoice.due_date->to_string());
    w.key("id");
    w.string(invoice.id);
    w.key("last_level_sent");
    if (*last) {
      w.integer(**last);
    } else {
      w.null();
    }
    w.key("next_level");
    if (next) {
      w.begin_object();
      w.key("name");
      w.string(next->name);
      w.key("ordinal");
      w.integer(next->ordinal);
      w.end_object();
    } else {
      w.null();
    }
    w.key("number");
    w.string(*invoice.number);
    w.key("outstanding");
    w.string(outstanding->to_string());
    w.key("relation_id");
    w.string(invoice.relation_id);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace brevano::api
