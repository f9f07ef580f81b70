/*
 * Puts the catalogue rules in front of a repository. Creating and updating first run the same
 * validation, then hand the item to the shared keyed-record helpers, while listing passes straight
 * through.
 */
#include "catalog/catalog_service.hpp"

#include "core/keyed_records.hpp"
#include "core/text.hpp"
#include "invoicing/decimal_input.hpp"

namespace brevano::catalog {

namespace {
// The record type name given to both keyed-record helpers.
constexpr const char* kEntity = "CatalogItem";
}

core::Result<void> validate_catalog_item(const CatalogItem& item) {
  if (core::is_blank(item.description)) {
    return core::fail(core::DomainError::validation("error.catalog.description_required"));
  }
  constexpr std::string_view kInvalidPrice = "error.catalog.invalid_price";
  auto price = invoicing::parse_money_field(item.unit_price, kInvalidPrice);
  if (!price) return core::fail(price.error());
  // The sign is checked apart from the parsing, under the same error key: "-1.00" reads as a
  // decimal and is refused here, while "0" passes.
  if (price->is_negative())
    return core::fail(core::DomainError::validation(std::string(kInvalidPrice)));
  return {};
}

core::Result<std::vector<CatalogItem>> list_catalog_items(CatalogRepository& repository,
                                                          std::string_view company_id,
                                                          std::optional<std::string_view> search) {
  return repository.list(company_id, search);
}

core::Result<std::string> create_catalog_item(CatalogRepository& repository,
                                              const CatalogItem& item) {
  // Validation comes first, so an invalid item causes no repository call and uses up no id.
  if (auto valid = validate_catalog_item(item); !valid) return core::fail(valid.error());
  return core::create_keyed_record(repository, item, kEntity);
}

core::Result<void> update_catalog_item(CatalogRepository& repository, const CatalogItem& item) {
  if (auto valid = validate_catalog_item(item); !valid) return core::fail(valid.error());
  return core::update_keyed_record(repository, item, kEntity);
}

}  // namespace brevano::catalog
