/*
 * Saves a checked template by one of two paths: a filled id goes straight to upsert, a blank one
 * enters a bounded loop of draws.
 */
#include "invoicing/recurring_service.hpp"

#include <utility>

#include "core/text.hpp"

namespace brevano::invoicing {

core::Result<std::string> save_template(RecurringRepository& repository, RecurringTemplate tmpl) {
  if (auto checked = check_template(tmpl); !checked) return core::fail(checked.error());
  if (!core::is_blank(tmpl.id)) return repository.upsert(tmpl);

  tmpl.next_run = tmpl.start_date;
  for (int draw = 0; draw < kTemplateIdDraws; ++draw) {
    auto id = repository.next_id(tmpl.company_id);
    if (!id) return core::fail(id.error());
    tmpl.id = std::move(*id);
    auto inserted = repository.insert_new(tmpl);
    if (!inserted) return core::fail(inserted.error());
    // False means the id is taken and nothing was written, so the loop draws another.
    if (*inserted) return tmpl.id;
  }
  return core::fail(core::DomainError::already_exists("Recurring", tmpl.id));
}

}  // namespace brevano::invoicing
