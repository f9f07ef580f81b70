// Recurring templates: an invoice to be generated again and again, the
// checks a template passes when it is saved, the rule of its schedule (how
// `next_run` moves on after a run) and the document a run makes of it.
// Pure functions over values; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/enum_texts.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

enum class Frequency { Weekly, Monthly, Quarterly, Yearly };

inline constexpr auto kFrequencyTexts = std::to_array<core::EnumText<Frequency>>({
    {Frequency::Weekly, "weekly"},
    {Frequency::Monthly, "monthly"},
    {Frequency::Quarterly, "quarterly"},
    {Frequency::Yearly, "yearly"},
});

inline std::string_view to_text(Frequency frequency) {
  return core::text_of(kFrequencyTexts, frequency);
}
inline std::optional<Frequency> frequency_from_text(std::string_view text) {
  return core::value_of(kFrequencyTexts, text);
}

struct RecurringTemplate {
  std::string company_id;
  std::string id;
  std::string relation_id;
  std::string title;
  Frequency frequency = Frequency::Monthly;
  core::Date start_date;
  // Last date on which a run may fall.
  std::optional<core::Date> end_date;
  core::Date next_run;
  bool active = true;
  // Generated documents are finalised at once.
  bool auto_send = false;
  std::int64_t payment_term_days = 30;
  std::string currency = "EUR";
  bool prices_include_vat = false;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::vector<InvoiceLine> lines;

  friend bool operator==(const RecurringTemplate&, const RecurringTemplate&) = default;
};

// The date `months` whole months after `date`, keeping the day of month but
// never passing the target month's last day (2024-01-31 + 1 = 2024-02-29).
core::Date add_months_clamped(core::Date date, int months);

// Moves the template's `next_run` one step on by its frequency and returns
// the new date. Looks at nothing else: start, end and active are the
// caller's concern. A step past 9999-12-31 is an Internal error and leaves
// the template unchanged.
core::Result<core::Date> advance_next_run(RecurringTemplate& tmpl);

// The checks of a save, in this order (the first failure wins): a relation
// id and a title that are not blank ("error.invoice.no_relation",
// "error.recurring.title_required"), at least one line
// ("error.invoice.no_lines"), and an end date not before the start date
// ("error.recurring.end_before_start"). Amounts are checked only when a
// document is generated.
core::Result<void> check_template(const RecurringTemplate& tmpl);

// The draft invoice a run makes of the template on `issue_date`: the
// template's relation, currency, reference, notes, price basis and lines;
// due `payment_term_days` later (a negative term counts as 0). A due date
// past 9999-12-31 is an Internal error.
core::Result<Invoice> draft_from_template(const RecurringTemplate& tmpl, core::Date issue_date);

}  // namespace brevano::invoicing
