// Catalogue items: a company's products and services with their price,
// quantity price tiers, bundle components and linked charges. Plain values
// that own their texts and lists; prices stay text and are read as decimals
// where they are computed. Thread-safe as any value type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_texts.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::catalog {

enum class ItemKind { Product, Service };

inline constexpr auto kItemKindTexts = std::to_array<core::EnumText<ItemKind>>({
    {ItemKind::Product, "product"},
    {ItemKind::Service, "service"},
});

inline std::string_view to_text(ItemKind kind) {
  return core::text_of(kItemKindTexts, kind);
}
inline std::optional<ItemKind> item_kind_from_text(std::string_view text) {
  return core::value_of(kItemKindTexts, text);
}

struct PriceTier {
  // From this quantity on the tier's price applies.
  std::int64_t min_qty = 0;
  std::string unit_price;

  friend bool operator==(const PriceTier&, const PriceTier&) = default;
};

struct BundleComponent {
  std::string item_id;
  // How many of the item one bundle holds, as decimal text.
  std::string quantity;
  std::string description;

  friend bool operator==(const BundleComponent&, const BundleComponent&) = default;
};

struct CatalogItem {
  std::string company_id;
  std::string id;
  ItemKind kind = ItemKind::Product;
  std::string description;
  std::optional<std::string> unit;
  // For a bundle (an item with components) this is the package price.
  std::string unit_price;
  invoicing::VatTreatment vat = invoicing::VatTreatment::Standard;
  bool price_includes_vat = false;
  // Empty: one flat price.
  std::vector<PriceTier> tiers;
  std::vector<BundleComponent> components;
  std::vector<std::string> charge_ids;

  friend bool operator==(const CatalogItem&, const CatalogItem&) = default;
};

}  // namespace brevano::catalog
