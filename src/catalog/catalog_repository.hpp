// CatalogRepository: where catalogue items are kept with their tiers,
// components and charge links. The store implements it; the catalogue service
// and endpoints use it. Synchronous; failures are DomainError Storage.
// Implementations must be safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_item.hpp"
#include "core/result.hpp"

namespace brevano::catalog {

class CatalogRepository {
 public:
  virtual ~CatalogRepository() = default;

  // The item with its tiers, components and charge ids, or none.
  virtual core::Result<std::optional<CatalogItem>> get(std::string_view company_id,
                                                       std::string_view id) = 0;
  // Items ordered by description (all when `search` is absent or blank),
  // each complete.
  virtual core::Result<std::vector<CatalogItem>> list(std::string_view company_id,
                                                      std::optional<std::string_view> search) = 0;
  virtual core::Result<void> insert(const CatalogItem& item) = 0;
  // Rewrites the item and replaces its tiers, components and charge links.
  virtual core::Result<void> update(const CatalogItem& item) = 0;
  virtual core::Result<void> remove(std::string_view company_id, std::string_view id) = 0;
  virtual core::Result<bool> exists(std::string_view company_id, std::string_view id) = 0;
  // A new id "ART-" + five digits from the company's counter "catalog".
  virtual core::Result<std::string> next_id(std::string_view company_id) = 0;
};

}  // namespace brevano::catalog
