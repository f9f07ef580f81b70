/*
 * Keeps each company's charges in one table, where the id decides how a charge is stored. A blank
 * id draws numbers from a counter until an insert finds a free one; a given id replaces whatever
 * is stored under it. Both paths bind their values through store_charge and return the id used.
 */
#include "storage/charges.hpp"

#include "core/text.hpp"
#include "storage/counters.hpp"

namespace brevano::storage {

using catalog::Charge;
using core::fail;
using core::Result;

catalog::Charge charge_from_row(Row& row) {
  Charge charge;
  charge.company_id = row.text("company_id");
  charge.id = row.text("id");
  charge.name = row.text("name");
  // Texts that are not recognised fall back to a fixed charge and, below, to standard VAT, so the
  // row stays readable.
  charge.kind =
      catalog::charge_kind_from_text(row.text("kind")).value_or(catalog::ChargeKind::Fixed);
  charge.amount = row.text("amount");
  charge.vat = invoicing::vat_treatment_from_text(row.text("vat"))
                   .value_or(invoicing::VatTreatment::Standard);
  charge.country = row.optional_text("country");
  charge.active = row.flag("active");
  charge.aggregate = row.flag("aggregate");
  return charge;
}

Result<std::vector<Charge>> list_charges(Pool& pool, std::string_view company_id) {
  static const std::string sql = std::string("SELECT ")
                                     .append(kChargeColumns)
                                     .append(" FROM charges WHERE company_id = ?1 ORDER BY name");
  return pool.fetch_all(sql, charge_from_row, company_id);
}

namespace {

// How often a new charge draws again past ids that are taken already.
constexpr int kMaxDraws = 1000;

// The id is passed apart from the charge because a new charge still carries a blank one. The
// result is the number of rows changed, which insert_new_charge relies on.
Result<std::int64_t> store_charge(Pool& pool, std::string_view sql, const Charge& charge,
                                  std::string_view id) {
  return pool.execute(sql, charge.company_id, id, charge.name, catalog::to_text(charge.kind),
                      charge.amount, invoicing::to_text(charge.vat), charge.country, charge.active,
                      charge.aggregate);
}

// A charge chosen earlier under an id the counter reaches later (through an
// update) must survive: the new charge only takes an id that is free, and
// the insert itself decides, so a concurrent writer cannot slip in between.
Result<std::string> insert_new_charge(Pool& pool, const Charge& charge) {
  // Each taken id uses up one number. If CHG-0007 exists and the counter gives 7, the insert
  // changes 0 rows; the next draw gives 8 and CHG-0008 is returned.
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    auto value = next_sequence(pool, charge.company_id, "charge");
    if (!value) return fail(value.error());
    std::string id = "CHG-" + zero_padded(*value, 4);
    auto inserted = store_charge(pool,
                                 "INSERT INTO charges (company_id, id, name, kind, amount, vat, "
                                 "country, active, aggregate) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9) "
                                 "ON CONFLICT (company_id, id) DO NOTHING",
                                 charge, id);
    // DO NOTHING covers only a clash on (company_id, id). Other failures arrive here and end the
    // loop instead of causing another draw.
    if (!inserted) return fail(inserted.error());
    if (*inserted == 1) return id;
  }
  return fail(storage_error("no free charge id"));
}

}  // namespace

Result<std::string> upsert_charge(Pool& pool, const Charge& charge) {
  // White space counts as no id. The charge is const and keeps its blank id, so the caller learns
  // the new one only from the return value.
  if (core::is_blank(charge.id)) return insert_new_charge(pool, charge);
  // REPLACE removes the old row and inserts a new one, so all nine columns come from `charge` and
  // nothing is merged. An id not stored yet is simply created.
  auto stored = store_charge(pool,
                             "INSERT OR REPLACE INTO charges (company_id, id, name, kind, amount, "
                             "vat, country, active, aggregate) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                             charge, charge.id);
  if (!stored) return fail(stored.error());
  return charge.id;
}

Result<void> delete_charge(Pool& pool, std::string_view company_id, std::string_view charge_id) {
  // Deleting an id that is not there changes no rows and counts as success.
  auto done =
      pool.execute("DELETE FROM charges WHERE company_id = ?1 AND id = ?2", company_id, charge_id);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace brevano::storage
