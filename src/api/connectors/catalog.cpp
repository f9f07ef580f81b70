/*
 * Builds a constant table of connectable services on first use and turns its rows into JSON. Small
 * helpers make the form fields, build_catalog sets them into descriptors, and connector_catalog
 * keeps the result for the rest of the program. find_connector hands out pointers into that table,
 * and write_catalog_row writes one descriptor together with its two field lists. The `implemented`
 * flag comes from a separate list of kinds while a row is written, so it is not part of the stored
 * data.
 */
#include "api/connectors/catalog.hpp"

#include <algorithm>

namespace brevano::api {

namespace {

// The input kind and the secret mark are passed separately because neither is derived from the
// other: the WooCommerce consumer_key is Text and not secret, its consumer_secret is Password and
// secret. The views are stored without copying the text, so callers must pass text that outlives
// the catalogue, such as literals.
ConnectorField credential(std::string_view name, std::string_view label_key, FieldKind kind,
                          bool secret) {
  return {.name = name,
          .label_key = label_key,
          .kind = kind,
          .secret = secret,
          .placeholder = std::nullopt,
          .help_key = std::nullopt};
}

// The name defaults to base_url, the key that required_base_url reads. Mollie and Stripe pass
// api_base instead, which may stay blank because their connectors then use the public API.
ConnectorField address(std::string_view label_key, std::optional<std::string_view> placeholder,
                       std::optional<std::string_view> help_key,
                       std::string_view name = "base_url") {
  return {.name = name,
          .label_key = label_key,
          .kind = FieldKind::Url,
          .secret = false,
          .placeholder = placeholder,
          .help_key = help_key};
}

ConnectorField mark_paid() {
  return {.name = "mark_paid",
          .label_key = "conn.field.mark_paid",
          .kind = FieldKind::Bool,
          .secret = false,
          .placeholder = std::nullopt,
          .help_key = std::nullopt};
}

// The vectors keep the order written here, and write_fields puts the fields out in that same
// order. Designated members must follow the declaration order of ConnectorDescriptor, or the code
// does not compile.
std::vector<ConnectorDescriptor> build_catalog() {
  return {
      {.kind = "woocommerce",
       .label_key = "conn.woocommerce",
       .description_key = "conn.woocommerce_desc",
       .category = Category::Webshop,
       .status = Status::Available,
       .docs_url = "https://woocommerce.github.io/woocommerce-rest-api-docs/",
       .credential_fields = {credential("consumer_key", "conn.field.consumer_key", FieldKind::Text,
                                        false),
                             credential("consumer_secret", "conn.field.consumer_secret",
                                        FieldKind::Password, true)},
       .config_fields = {address("conn.field.base_url", "https://mijnwinkel.nl", std::nullopt),
                         mark_paid()}},
      {.kind = "shopify",
       .label_key = "conn.shopify",
       .description_key = "conn.shopify_desc",
       .category = Category::Webshop,
       .status = Status::Available,
       .docs_url = "https://shopify.dev/docs/api/admin-rest",
       .credential_fields = {credential("access_token", "conn.field.access_token",
                                        FieldKind::Password, true)},
       // The shop's address is kept under base_url like the other shops'.
       .config_fields = {address("conn.field.shop_url", "https://mijnwinkel.myshopify.com",
                                 std::nullopt),
                         mark_paid()}},
      {.kind = "lightspeed",
       .label_key = "conn.lightspeed",
       .description_key = "conn.lightspeed_desc",
       .category = Category::Pos,
       .status = Status::Beta,
       .docs_url = "https://developers.lightspeedhq.com/",
       .credential_fields = {credential("api_token", "conn.field.api_token", FieldKind::Password,
                                        true)},
       .config_fields = {address("conn.field.base_url", "https://api.lightspeedapp.com",
                                 std::nullopt)}},
      {.kind = "mollie",
       .label_key = "conn.mollie",
       .description_key = "conn.mollie_desc",
       .category = Category::Payment,
       .status = Status::Available,
       .docs_url = "https://docs.mollie.com/reference/list-payments",
       .credential_fields = {credential("api_key", "conn.field.api_key", FieldKind::Password,
                                        true)},
       .config_fields = {address("conn.field.api_base", std::nullopt, "conn.help.api_base",
                                 "api_base")}},
      {.kind = "stripe",
       .label_key = "conn.stripe",
       .description_key = "conn.stripe_desc",
       .category = Category::Payment,
       .status = Status::Available,
       .docs_url = "https://docs.stripe.com/api/charges/list",
       .credential_fields = {credential("secret_key", "conn.field.secret_key", FieldKind::Password,
                                        true)},
       .config_fields = {address("conn.field.api_base", std::nullopt, "conn.help.api_base_stripe",
                                 "api_base")}},
  };
}

// Writes the key and its value together or neither, so an absent value never leaves a key standing
// alone. The call must stand where its key sorts among the others, as nothing sorts them
// afterwards.
void write_optional(json::Writer& w, std::string_view key,
                    const std::optional<std::string_view>& value) {
  if (!value) return;
  w.key(key);
  w.string(*value);
}

// An empty list still gives the key, with an empty array. Mollie's api_base field, for example,
// comes out with help_key, kind "url", label_key, name and secret false, and without placeholder.
void write_fields(json::Writer& w, std::string_view key,
                  const std::vector<ConnectorField>& fields) {
  w.key(key);
  w.begin_array();
  for (const auto& field : fields) {
    w.begin_object();
    write_optional(w, "help_key", field.help_key);
    w.key("kind");
    w.string(to_text(field.kind));
    w.key("label_key");
    w.string(field.label_key);
    w.key("name");
    w.string(field.name);
    write_optional(w, "placeholder", field.placeholder);
    w.key("secret");
    w.boolean(field.secret);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

const std::vector<ConnectorDescriptor>& connector_catalog() {
  // A function-local static is initialised once even when several threads make the first call
  // together. It is const and never rebuilt, so references and pointers into it stay valid.
  static const std::vector<ConnectorDescriptor> catalog = build_catalog();
  return catalog;
}

const ConnectorDescriptor* find_connector(std::string_view kind) {
  const auto& catalog = connector_catalog();
  const auto it =
      std::find_if(catalog.begin(), catalog.end(),
                   [&](const ConnectorDescriptor& entry) { return entry.kind == kind; });
  // The pointer leads into the static table, so the caller does not own it; an unknown kind gives
  // null.
  return it == catalog.end() ? nullptr : &*it;
}

// These texts must agree with the branches of sync_integration and test_connector: a kind listed
// here without a branch there would be shown as implemented and still end in
// "error.connector.not_implemented".
bool provider_implemented(std::string_view kind) {
  constexpr std::array<std::string_view, 5> kImplemented = {"woocommerce", "shopify", "lightspeed",
                                                            "mollie", "stripe"};
  return std::find(kImplemented.begin(), kImplemented.end(), kind) != kImplemented.end();
}

void write_catalog_row(json::Writer& w, const ConnectorDescriptor& descriptor) {
  w.begin_object();
  w.key("category");
  w.string(to_text(descriptor.category));
  write_fields(w, "config_fields", descriptor.config_fields);
  write_fields(w, "credential_fields", descriptor.credential_fields);
  w.key("description_key");
  w.string(descriptor.description_key);
  write_optional(w, "docs_url", descriptor.docs_url);
  w.key("implemented");
  // Independent of the status below: lightspeed is written with `implemented` true and status
  // "beta".
  w.boolean(provider_implemented(descriptor.kind));
  w.key("kind");
  w.string(descriptor.kind);
  w.key("label_key");
  w.string(descriptor.label_key);
  w.key("status");
  w.string(to_text(descriptor.status));
  w.end_object();
}

}  // namespace brevano::api
