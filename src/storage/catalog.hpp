// The catalogue repository over SQLite: items in `catalog_items` with their
// price tiers, bundle components and charge links in three tables beside it.
//
// Every write of an item (insert, update, delete) runs in one transaction, so
// a failure half-way leaves the item as it was: no item without its tiers, no
// mix of old and new components. Reads take one pooled connection for the
// item and its three lists. Stateless apart from the pool; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_repository.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// The item columns shared by `get` and `list`.
inline constexpr std::string_view kCatalogColumns =
    "company_id, id, kind, description, unit, unit_price, vat, price_includes_vat";

class SqliteCatalogRepository : public catalog::CatalogRepository {
 public:
  explicit SqliteCatalogRepository(Pool& pool) : pool_(pool) {}

  core::Result<std::optional<catalog::CatalogItem>> get(std::string_view company_id,
                                                        std::string_view id) override;
  // A search of only white space lists every item; otherwise a LIKE match on
  // the description ("%" and "_" in the search act as wildcards).
  core::Result<std::vector<catalog::CatalogItem>> list(
      std::string_view company_id, std::optional<std::string_view> search) override;
  // Fails on a taken (company, id) before any list row is written.
  core::Result<void> insert(const catalog::CatalogItem& item) override;
  // Replaces tiers, components and charge links as a whole; a missing item is
  // no failure.
  core::Result<void> update(const catalog::CatalogItem& item) override;
  core::Result<void> remove(std::string_view company_id, std::string_view id) override;
  core::Result<bool> exists(std::string_view company_id, std::string_view id) override;
  core::Result<std::string> next_id(std::string_view company_id) override;

 private:
  Pool& pool_;
};

// Reads an item row (tiers, components and charge ids left empty): exactly
// "product" is a product, any other kind a service; an unknown VAT text is
// standard.
catalog::CatalogItem catalog_item_from_row(Row& row);

}  // namespace brevano::storage
