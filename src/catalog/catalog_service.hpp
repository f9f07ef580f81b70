// The catalogue service: validation, the choice between a caller's id and a
// newly drawn one ("ART-" and five digits), and the AlreadyExists and
// NotFound answers over any CatalogRepository. Reading one item and deleting
// one go straight to the repository. Stateless; as thread-safe as the
// repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_item.hpp"
#include "catalog/catalog_repository.hpp"
#include "core/result.hpp"

namespace brevano::catalog {

// The description must not be blank ("error.catalog.description_required");
// then the unit price must read as a decimal of zero or more, within the
// money bound ("error.catalog.invalid_price"). Nothing else is checked.
core::Result<void> validate_catalog_item(const CatalogItem& item);

// All items when `search` is absent or blank.
core::Result<std::vector<CatalogItem>> list_catalog_items(CatalogRepository& repository,
                                                          std::string_view company_id,
                                                          std::optional<std::string_view> search);

// Stores the item under its own id (AlreadyExists when taken) or, when that is
// blank, under a newly drawn one. Returns the id.
core::Result<std::string> create_catalog_item(CatalogRepository& repository,
                                              const CatalogItem& item);

// NotFound when the company has no item with that id; tiers, components and
// charge links are replaced as a whole.
core::Result<void> update_catalog_item(CatalogRepository& repository, const CatalogItem& item);

}  // namespace brevano::catalog
