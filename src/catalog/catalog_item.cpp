/*
 * Turns an item kind into its lower-case text and back; the match is exact, so "Product" gives no
 * kind.
 */
#include "catalog/catalog_item.hpp"

namespace brevano::catalog {

std::string_view to_text(ItemKind kind) {
  return kind == ItemKind::Product ? "product" : "service";
}

std::optional<ItemKind> item_kind_from_text(std::string_view text) {
  if (text == "product") return ItemKind::Product;
  if (text == "service") return ItemKind::Service;
  return std::nullopt;
}

}  // namespace brevano::catalog
