// The recurring repository over SQLite: templates in `recurring_templates`,
// their lines kept in the row as JSON text (see line_json.hpp). Every
// operation is one statement on a pooled connection (the id draws the counter
// instead). Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invoicing/recurring_repository.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

inline constexpr std::string_view kTemplateColumns =
    "company_id, id, relation_id, title, frequency, start_date, end_date, next_run, active, "
    "auto_send, payment_term_days, currency, prices_include_vat, reference, notes, lines_json";

class SqliteRecurringRepository : public invoicing::RecurringRepository {
 public:
  explicit SqliteRecurringRepository(Pool& pool) : pool_(pool) {}

  core::Result<std::vector<invoicing::RecurringTemplate>> list(
      std::string_view company_id) override;
  core::Result<std::optional<invoicing::RecurringTemplate>> get(std::string_view company_id,
                                                                std::string_view id) override;
  // The relation must exist in the template's company (the table's trigger
  // refuses it otherwise, as a Storage error).
  core::Result<std::string> upsert(const invoicing::RecurringTemplate& tmpl) override;
  // One statement: the id test and the insert cannot be split by a writer
  // in between. The relation rule applies as for upsert.
  core::Result<bool> insert_new(const invoicing::RecurringTemplate& tmpl) override;
  core::Result<void> remove(std::string_view company_id, std::string_view id) override;
  // Only `active` = 1 counts; dates compare as "%Y-%m-%d" text.
  core::Result<std::vector<invoicing::RecurringTemplate>> due(std::string_view company_id,
                                                              core::Date day) override;
  core::Result<void> set_next_run(std::string_view company_id, std::string_view id,
                                  core::Date next_run, bool active) override;
  core::Result<std::string> next_id(std::string_view company_id) override;

 private:
  Pool& pool_;
};

// Forgiving where the stored text is ours to interpret: an unknown frequency
// reads as monthly, an unreadable date as today's local date, unreadable
// lines as none.
invoicing::RecurringTemplate recurring_template_from_row(Row& row);

}  // namespace brevano::storage
