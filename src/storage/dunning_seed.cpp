/*
 * Counts the company's levels and, when there are none, stores each default under a freshly drawn
 * id; the first failure ends the run.
 */
#include "storage/dunning_seed.hpp"

#include "dunning/dunning_level.hpp"
#include "storage/counters.hpp"

namespace brevano::storage {

core::Result<void> seed_dunning_defaults(Pool& pool, std::string_view company_id) {
  auto count = pool.fetch_one(
      "SELECT COUNT(*) FROM dunning_levels WHERE company_id = ?1",
      [](Row& row) { return row.integer_at(0); }, company_id);
  if (!count) return core::fail(count.error());
  // Makes repeated calls harmless: existing levels are neither changed nor added to.
  if (*count > 0) return {};
  // Taken by value because the id is overwritten below.
  for (auto level : dunning::default_dunning_levels(company_id)) {
    auto number = next_sequence(pool, company_id, "dunning_level");
    if (!number) return core::fail(number.error());
    level.id = zero_padded(*number, 4);
    // A plain INSERT, unlike upsert_level: an id already taken by this company is an error and
    // does not overwrite that level.
    auto inserted = pool.execute(
        "INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, "
        "fixed_amount, include_interest, interest_rate, active) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
        level.company_id, level.id, level.ordinal, level.name, level.days_after_due,
        dunning::to_text(level.cost_mode), level.fixed_amount.to_string(), level.include_interest,
        level.interest_rate.to_string(), level.active);
    if (!inserted) return core::fail(inserted.error());
  }
  return {};
}

}  // namespace brevano::storage
