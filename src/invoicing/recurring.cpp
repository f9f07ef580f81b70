#include "invoicing/recurring.hpp"

namespace brevano::invoicing {

core::Date add_months_clamped(core::Date date, int months) {
  // The calendar type already keeps the day and clamps it to the target
  // month's last day.
  return date.add_months(months);
}

core::Date advance_next_run(RecurringTemplate& tmpl) {
  switch (tmpl.frequency) {
    case Frequency::Weekly:
      tmpl.next_run = tmpl.next_run.add_days(7);
      break;
    case Frequency::Monthly:
      tmpl.next_run = add_months_clamped(tmpl.next_run, 1);
      break;
    case Frequency::Quarterly:
      tmpl.next_run = add_months_clamped(tmpl.next_run, 3);
      break;
    case Frequency::Yearly:
      tmpl.next_run = add_months_clamped(tmpl.next_run, 12);
      break;
  }
  return tmpl.next_run;
}

}  // namespace brevano::invoicing
