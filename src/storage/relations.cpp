/*
 * Reads and writes relation rows by binding values to numbered placeholders in fixed SQL and
 * handing each statement to the pool. The two queries that return relations share kRelationColumns
 * and turn each row into a Relation with relation_from_row, which looks columns up by name. A new
 * field therefore needs that constant, the reader, the insert and the update changed together. A
 * new id is drawn with next_id before the insert, as two separate steps.
 */
#include "storage/relations.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "storage/counters.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;
using relations::Relation;

namespace {

const std::string kSelectRelation =
    fmt::format("SELECT {} FROM relations WHERE company_id = ?1 AND id = ?2", kRelationColumns);
// An empty ?2 switches the filter off, so one statement serves both the full list and a search. A
// needle of "12" becomes '%12%' and finds a tax_ident of "NL123". A NULL tax_ident never matches
// LIKE, so such a relation is found by its name alone.
const std::string kSelectRelations = fmt::format(
    "SELECT {} FROM relations WHERE company_id = ?1 AND (?2 = '' OR name LIKE '%' || ?2 || '%' "
    "OR tax_ident LIKE '%' || ?2 || '%') ORDER BY name",
    kRelationColumns);

}  // namespace

// The fields read with optional_text are the columns that may be NULL, which keeps "not given"
// apart from an empty text. The others are NOT NULL in the schema.
Relation relation_from_row(Row& row) {
  Relation relation;
  relation.company_id = row.text("company_id");
  relation.id = row.text("id");
  relation.name = row.text("name");
  relation.contact = row.optional_text("contact");
  relation.email = row.optional_text("email");
  relation.telephone = row.optional_text("telephone");
  relation.commerce_nr = row.optional_text("commerce_nr");
  relation.tax_ident = row.optional_text("tax_ident");
  relation.lang = core::parse_doc_lang(row.text("lang"));
  relation.street = row.text("street");
  relation.postal_code = row.text("postal_code");
  relation.city = row.text("city");
  relation.country = row.text("country");
  relation.iban = row.optional_text("iban");
  relation.sepa_mandate_ref = row.optional_text("sepa_mandate_ref");
  relation.sepa_mandate_date = row.optional_text("sepa_mandate_date");
  relation.default_discount_pct = row.optional_text("default_discount_pct");
  relation.segment = row.text("segment");
  return relation;
}

Result<std::optional<Relation>> SqliteRelationRepository::get(std::string_view company_id,
                                                              std::string_view id) {
  return pool_.fetch_optional(kSelectRelation, relation_from_row, company_id, id);
}

Result<std::vector<Relation>> SqliteRelationRepository::list(
    std::string_view company_id, std::optional<std::string_view> search) {
  // A missing search and one of nothing but blanks both end up empty, which the query takes as "no
  // filter".
  const std::string_view needle = search ? core::trim_ws(*search) : std::string_view();
  return pool_.fetch_all(kSelectRelations, relation_from_row, company_id, needle);
}

// `created_at` is not listed, so the table's default fills it in.
Result<void> SqliteRelationRepository::insert(const Relation& relation) {
  return as_void(pool_.execute(
      "INSERT INTO relations (company_id, id, name, contact, email, telephone, commerce_nr, "
      "tax_ident, lang, street, postal_code, city, country, iban, sepa_mandate_ref, "
      "sepa_mandate_date, default_discount_pct, segment) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
      relation.company_id, relation.id, relation.name, relation.contact, relation.email,
      relation.telephone, relation.commerce_nr, relation.tax_ident, core::to_text(relation.lang),
      relation.street, relation.postal_code, relation.city, relation.country, relation.iban,
      relation.sepa_mandate_ref, relation.sepa_mandate_date, relation.default_discount_pct,
      relation.segment));
}

// Overwrites every field except the key, including optional ones the caller left unset, so a
// caller changing one field must start from the complete relation.
Result<void> SqliteRelationRepository::update(const Relation& relation) {
  // `segment` is ?15 here, before the SEPA and discount fields; in the insert
  // it comes last.
  return as_void(pool_.execute(
      "UPDATE relations SET name = ?3, contact = ?4, email = ?5, telephone = ?6, commerce_nr = "
      "?7, tax_ident = ?8, lang = ?9, street = ?10, postal_code = ?11, city = ?12, country = ?13, "
      "iban = ?14, segment = ?15, sepa_mandate_ref = ?16, sepa_mandate_date = ?17, "
      "default_discount_pct = ?18 WHERE company_id = ?1 AND id = ?2",
      relation.company_id, relation.id, relation.name, relation.contact, relation.email,
      relation.telephone, relation.commerce_nr, relation.tax_ident, core::to_text(relation.lang),
      relation.street, relation.postal_code, relation.city, relation.country, relation.iban,
      relation.segment, relation.sepa_mandate_ref, relation.sepa_mandate_date,
      relation.default_discount_pct));
}

Result<void> SqliteRelationRepository::remove(std::string_view company_id, std::string_view id) {
  return as_void(
      pool_.execute("DELETE FROM relations WHERE company_id = ?1 AND id = ?2", company_id, id));
}

Result<bool> SqliteRelationRepository::exists(std::string_view company_id, std::string_view id) {
  // The selected 1 is only a marker: a row means the relation exists, and a failed query stays an
  // error instead of reading as "absent".
  auto found = pool_.fetch_optional(
      "SELECT 1 FROM relations WHERE company_id = ?1 AND id = ?2",
      [](Row& row) { return row.integer_at(0); }, company_id, id);
  if (!found) return fail(found.error());
  return found->has_value();
}

Result<std::string> SqliteRelationRepository::next_id(std::string_view company_id) {
  auto value = next_sequence(pool_, company_id, "relation");
  if (!value) return fail(value.error());
  // A draw of 42 gives "000042"; the fixed width makes ids sort as text in the order they were
  // drawn, up to 999999.
  return zero_padded(*value, 6);
}

}  // namespace brevano::storage
