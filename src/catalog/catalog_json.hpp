// The JSON form of catalogue items with their price tiers and bundle
// components, and of charges. Prices, the component quantity and the charge
// amount stay texts; the catalogue and charge rules parse them later.
#pragma once

#include <string_view>
#include <tuple>

#include "catalog/catalog_item.hpp"
#include "catalog/charge.hpp"
#include "invoicing/invoice_json.hpp"
#include "json/decode.hpp"

namespace brevano::json {

// Refers to the table that the catalogue's own text conversions use, so JSON and those conversions
// cannot drift apart when a kind is added or renamed.
template <>
struct Enum<catalog::ItemKind> {
  static constexpr const auto& variants = catalog::kItemKindTexts;
};

// Shares the charge table in the same way; a new charge kind needs its text entered only there.
template <>
struct Enum<catalog::ChargeKind> {
  static constexpr const auto& variants = catalog::kChargeKindTexts;
};

template <>
struct Record<catalog::PriceTier> {
  using R = catalog::PriceTier;
  static constexpr std::string_view name = "PriceTier";
  static inline const auto fields = std::tuple{
      required("min_qty", &R::min_qty),
      required("unit_price", &R::unit_price),
  };
};

// The description is the one defaulted field: a component may come without it, but not without its
// item id and quantity.
template <>
struct Record<catalog::BundleComponent> {
  using R = catalog::BundleComponent;
  static constexpr std::string_view name = "BundleComponent";
  static inline const auto fields = std::tuple{
      required("item_id", &R::item_id),
      required("quantity", &R::quantity),
      defaulted("description", &R::description),
  };
};

// The company and id are defaulted, so a new item can arrive without them; creating an item with a
// blank id draws a fresh one. The elements of `tiers` and `components` have their own Record
// above.
template <>
struct Record<catalog::CatalogItem> {
  using R = catalog::CatalogItem;
  static constexpr std::string_view name = "CatalogItem";
  static inline const auto fields = std::tuple{
      defaulted("company_id", &R::company_id),
      defaulted("id", &R::id),
      required("kind", &R::kind),
      required("description", &R::description),
      optional("unit", &R::unit),
      required("unit_price", &R::unit_price),
      required("vat", &R::vat),
      defaulted("price_includes_vat", &R::price_includes_vat, false),
      defaulted("tiers", &R::tiers),
      defaulted("components", &R::components),
      defaulted("charge_ids", &R::charge_ids),
  };
};

// A charge needs only name, amount and VAT. The defaults given here (fixed, active, not
// aggregated) repeat the member initialisers of Charge, and the two must be changed together, or a
// decoded charge would differ from one built in code.
template <>
struct Record<catalog::Charge> {
  using R = catalog::Charge;
  static constexpr std::string_view name = "Charge";
  static inline const auto fields = std::tuple{
      defaulted("company_id", &R::company_id),
      defaulted("id", &R::id),
      required("name", &R::name),
      defaulted("kind", &R::kind, catalog::ChargeKind::Fixed),
      required("amount", &R::amount),
      required("vat", &R::vat),
      optional("country", &R::country),
      defaulted("active", &R::active, true),
      defaulted("aggregate", &R::aggregate, false),
  };
};

}  // namespace brevano::json
