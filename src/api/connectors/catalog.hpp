// The connector catalogue: the fixed list of the outside services an
// integration can connect to, each with the settings its form asks for.
// The names of the fields are the keys under which the connectors read an
// integration's credentials and config objects. The same for every company;
// built from constants, so safe on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_texts.hpp"
#include "json/writer.hpp"

namespace brevano::api {

enum class Category { Webshop, Pos, Payment, Accounting };
enum class Status { Available, Beta, ComingSoon };
enum class FieldKind { Text, Password, Url, Number, Bool };

inline constexpr auto kCategoryTexts = std::to_array<core::EnumText<Category>>({
    {Category::Webshop, "webshop"},
    {Category::Pos, "pos"},
    {Category::Payment, "payment"},
    {Category::Accounting, "accounting"},
});

inline constexpr auto kStatusTexts = std::to_array<core::EnumText<Status>>({
    {Status::Available, "available"},
    {Status::Beta, "beta"},
    {Status::ComingSoon, "coming_soon"},
});

inline constexpr auto kFieldKindTexts = std::to_array<core::EnumText<FieldKind>>({
    {FieldKind::Text, "text"},
    {FieldKind::Password, "password"},
    {FieldKind::Url, "url"},
    {FieldKind::Number, "number"},
    {FieldKind::Bool, "bool"},
});

inline std::string_view to_text(Category value) {
  return core::text_of(kCategoryTexts, value);
}
inline std::string_view to_text(Status value) {
  return core::text_of(kStatusTexts, value);
}
inline std::string_view to_text(FieldKind value) {
  return core::text_of(kFieldKindTexts, value);
}

struct ConnectorField {
  std::string_view name;
  std::string_view label_key;
  FieldKind kind = FieldKind::Text;
  bool secret = false;
  std::optional<std::string_view> placeholder;
  std::optional<std::string_view> help_key;
};

struct ConnectorDescriptor {
  std::string_view kind;
  std::string_view label_key;
  std::string_view description_key;
  Category category = Category::Webshop;
  Status status = Status::Available;
  std::optional<std::string_view> docs_url;
  std::vector<ConnectorField> credential_fields;
  std::vector<ConnectorField> config_fields;
};

// The five entries: woocommerce, shopify, lightspeed, mollie, stripe.
const std::vector<ConnectorDescriptor>& connector_catalog();

// The entry whose kind is exactly `kind` (case-sensitive, untrimmed).
const ConnectorDescriptor* find_connector(std::string_view kind);

// A connector serves the kind: exactly one of the five provider texts.
bool provider_implemented(std::string_view kind);

// The entry's JSON object with `implemented` set; absent optional members
// are left out, keys in byte order.
void write_catalog_row(json::Writer& writer, const ConnectorDescriptor& descriptor);

}  // namespace brevano::api
