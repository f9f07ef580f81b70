// RecurringRepository: where recurring templates are kept (their lines inside
// the template's own row). The store implements it; the recurring endpoints
// and the scheduler use it. Synchronous; failures are DomainError Storage.
// Implementations must be safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/result.hpp"
#include "invoicing/recurring.hpp"

namespace brevano::invoicing {

class RecurringRepository {
 public:
  virtual ~RecurringRepository() = default;

  // The company's templates ordered by title.
  virtual core::Result<std::vector<RecurringTemplate>> list(std::string_view company_id) = 0;
  virtual core::Result<std::optional<RecurringTemplate>> get(std::string_view company_id,
                                                             std::string_view id) = 0;
  // Inserts or overwrites the template keyed by its own company id and id;
  // returns that id.
  virtual core::Result<std::string> upsert(const RecurringTemplate& tmpl) = 0;
  // Inserts the template unless its company already has one with its id;
  // false (and nothing written) in that case.
  virtual core::Result<bool> insert_new(const RecurringTemplate& tmpl) = 0;
  virtual core::Result<void> remove(std::string_view company_id, std::string_view id) = 0;
  // Active templates whose next run is on or before `day` and not past their
  // end date, ordered by next run.
  virtual core::Result<std::vector<RecurringTemplate>> due(std::string_view company_id,
                                                           core::Date day) = 0;
  virtual core::Result<void> set_next_run(std::string_view company_id, std::string_view id,
                                          core::Date next_run, bool active) = 0;
  // A new template id from the company's counter "recurring" (0001, ...).
  virtual core::Result<std::string> next_id(std::string_view company_id) = 0;
};

}  // namespace brevano::invoicing
