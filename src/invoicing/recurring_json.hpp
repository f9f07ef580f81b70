// The JSON form of recurring templates: the body of a new template and the
// written template in answers. Its lines are document lines (invoice_json).
#pragma once

#include <string_view>
#include <tuple>

#include "invoicing/invoice_json.hpp"
#include "invoicing/recurring.hpp"

namespace brevano::json {

template <>
struct Enum<invoicing::Frequency> {
  static constexpr const auto& variants = invoicing::kFrequencyTexts;
};

template <>
struct Record<invoicing::RecurringTemplate> {
  using R = invoicing::RecurringTemplate;
  static constexpr std::string_view name = "RecurringTemplate";
  static inline const auto fields = std::tuple{
      defaulted("company_id", &R::company_id),
      defaulted("id", &R::id),
      required("relation_id", &R::relation_id),
      required("title", &R::title),
      defaulted("frequency", &R::frequency, invoicing::Frequency::Monthly),
      required("start_date", &R::start_date),
      optional("end_date", &R::end_date),
      required("next_run", &R::next_run),
      defaulted("active", &R::active, true),
      defaulted("auto_send", &R::auto_send, false),
      defaulted("payment_term_days", &R::payment_term_days, std::int64_t{30}),
      defaulted("currency", &R::currency, "EUR"),
      defaulted("prices_include_vat", &R::prices_include_vat, false),
      optional("reference", &R::reference),
      optional("notes", &R::notes),
      required("lines", &R::lines),
  };
};

}  // namespace brevano::json
