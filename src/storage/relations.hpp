// The relation repository over SQLite (table `relations`): a company's
// customers and suppliers, and the ids of new ones from the counter
// "relation". Texts are stored and read back exactly as given; nothing is
// validated or normalised here. Every statement filters on company_id.
// Stateless apart from the pool; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relations/relation_repository.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// The relation columns shared by `get` and `list`.
inline constexpr std::string_view kRelationColumns =
    "company_id, id, name, contact, email, telephone, commerce_nr, tax_ident, lang, street, "
    "postal_code, city, country, iban, sepa_mandate_ref, sepa_mandate_date, default_discount_pct, "
    "segment";

class SqliteRelationRepository : public relations::RelationRepository {
 public:
  explicit SqliteRelationRepository(Pool& pool) : pool_(pool) {}

  core::Result<std::optional<relations::Relation>> get(std::string_view company_id,
                                                       std::string_view id) override;
  // `search`, trimmed, goes into LIKE patterns as is: "%" and "_" in it act
  // as wildcards, and ASCII letters match in either case. Ordered by name in
  // byte order.
  core::Result<std::vector<relations::Relation>> list(
      std::string_view company_id, std::optional<std::string_view> search) override;
  // A taken (company, id) fails on the primary key (Storage).
  core::Result<void> insert(const relations::Relation& relation) override;
  // A missing relation changes nothing and is no failure.
  core::Result<void> update(const relations::Relation& relation) override;
  // Removes only the relation: documents and templates that name it stay.
  core::Result<void> remove(std::string_view company_id, std::string_view id) override;
  core::Result<bool> exists(std::string_view company_id, std::string_view id) override;
  // "000001", "000002", ...: the counter "relation" padded to six digits. The
  // value is spent whether or not a relation is then stored under it.
  core::Result<std::string> next_id(std::string_view company_id) override;

 private:
  Pool& pool_;
};

// Reads a relation row; `lang` goes through parse_doc_lang (trimmed, any
// case; an unknown text is nl).
relations::Relation relation_from_row(Row& row);

}  // namespace brevano::storage
