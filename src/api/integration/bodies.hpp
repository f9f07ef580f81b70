// The request bodies and the query of the integration API: a sale with its
// customer and lines, the invoice of an ordered sale, a customer, a
// catalogue item, a till line, a day close and the open-batch query. Read only, never written; none
// carries a company (the API key decides it), and a `company_id` key is skipped like any other key
// a record does not name.
//
// Dates, kinds, business days, quantities and prices stay the texts the
// caller sent: the endpoints read them. The enumerations read here are the
// VAT treatment (and the line type) of a sale's line and the VAT treatment
// of a catalogue item; a till line's VAT is a plain text, read leniently at
// the close.
//
// Every body also reads from the array form (its values in declared order);
// the record names below appear in the array form's length message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "invoicing/invoice.hpp"
#include "invoicing/invoice_json.hpp"
#include "json/decode.hpp"
#include "json/query.hpp"

namespace brevano::api {

// The quantity and unit price of a line that names none.
inline std::string default_quantity() {
  return "1";
}
inline std::string default_unit_price() {
  return "0";
}

// Who bought: an existing relation by id, or the data of one to find by the
// caller's own reference or to create.
struct CustomerRef {
  std::optional<std::string> relation_id;
  std::optional<std::string> external_ref;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> vat;
  std::optional<std::string> iban;
};

// One line of a sale: a document line without number and catalogue item.
struct LineBody {
  invoicing::LineType line_type = invoicing::LineType::Item;
  std::string description;
  std::string quantity = default_quantity();
  std::optional<std::string> unit;
  std::string unit_price = default_unit_price();
  invoicing::VatTreatment vat = invoicing::VatTreatment::Standard;
  std::optional<std::string> discount_pct;
};

// POST /api/v1/integration/sales.
struct SaleBody {
  std::string external_ref;
  std::optional<std::string> kind;  // exactly "order" makes an order
  CustomerRef customer;
  std::optional<std::string> reference;
  std::optional<std::string> issue_date;
  std::optional<std::string> due_date;
  bool prices_include_vat = false;
  std::vector<LineBody> lines;
  bool finalize = true;
  bool paid = false;
  bool email = false;
};

// POST /api/v1/integration/sales/:external_ref/invoice.
struct InvoiceOrderBody {
  bool paid = false;
  bool email = false;
};

// POST /api/v1/integration/pos/transactions: one line rung up at a till.
struct PosTxBody {
  std::string register_id;  // "register"
  std::string external_ref;
  std::string description;
  std::string quantity = default_quantity();
  std::string unit_price = default_unit_price();
  std::optional<std::string> vat;
  std::optional<std::string> business_day;
};

// POST /api/v1/integration/pos/close: a till's day close.
struct PosCloseBody {
  std::string register_id;  // "register"
  std::optional<std::string> business_day;
  bool prices_include_vat = true;
};

// POST /api/v1/integration/relations: a customer of the caller, named by its
// own reference. Nothing is defaulted here: the endpoint fills in what is
// absent when it builds the relation.
struct RelationBody {
  std::string external_ref;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> contact;
  std::optional<std::string> telephone;
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::string> vat;  // the relation's tax_ident
  std::optional<std::string> iban;
  std::optional<std::string> segment;
};

// POST /api/v1/integration/catalog: a product or service of the caller,
// named by its own reference.
struct CatalogBody {
  std::string external_ref;
  std::string description;
  std::optional<std::string> kind;  // exactly "service" makes a service
  std::optional<std::string> unit;
  std::string unit_price = default_unit_price();
  invoicing::VatTreatment vat = invoicing::VatTreatment::Standard;
  bool price_includes_vat = false;
};

// GET /api/v1/integration/pos/batch.
struct PosBatchQuery {
  std::string register_id;  // "register"
  std::optional<std::string> business_day;
};

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::CustomerRef> {
  using R = api::CustomerRef;
  static constexpr std::string_view name = "CustomerRef";
  static inline const auto fields = std::tuple{
      optional("relation_id", &R::relation_id),
      optional("external_ref", &R::external_ref),
      optional("name", &R::name),
      optional("email", &R::email),
      optional("street", &R::street),
      optional("postal_code", &R::postal_code),
      optional("city", &R::city),
      optional("vat", &R::vat),
      optional("iban", &R::iban),
  };
};

template <>
struct Record<api::LineBody> {
  using R = api::LineBody;
  static constexpr std::string_view name = "LineBody";
  static inline const auto fields = std::tuple{
      defaulted("line_type", &R::line_type, invoicing::LineType::Item),
      required("description", &R::description),
      defaulted("quantity", &R::quantity, api::default_quantity()),
      optional("unit", &R::unit),
      defaulted("unit_price", &R::unit_price, api::default_unit_price()),
      defaulted("vat", &R::vat, invoicing::VatTreatment::Standard),
      optional("discount_pct", &R::discount_pct),
  };
};

template <>
struct Record<api::SaleBody> {
  using R = api::SaleBody;
  static constexpr std::string_view name = "SaleBody";
  static inline const auto fields = std::tuple{
      required("external_ref", &R::external_ref),
      optional("kind", &R::kind),
      required("customer", &R::customer),
      optional("reference", &R::reference),
      optional("issue_date", &R::issue_date),
      optional("due_date", &R::due_date),
      defaulted("prices_include_vat", &R::prices_include_vat, false),
      required("lines", &R::lines),
      defaulted("finalize", &R::finalize, true),
      defaulted("paid", &R::paid, false),
      defaulted("email", &R::email, false),
  };
};

template <>
struct Record<api::InvoiceOrderBody> {
  using R = api::InvoiceOrderBody;
  static constexpr std::string_view name = "InvoiceOrderBody";
  static inline const auto fields = std::tuple{
      defaulted("paid", &R::paid, false),
      defaulted("email", &R::email, false),
  };
};

template <>
struct Record<api::PosTxBody> {
  using R = api::PosTxBody;
  static constexpr std::string_view name = "PosTxBody";
  static inline const auto fields = std::tuple{
      required("register", &R::register_id),
      required("external_ref", &R::external_ref),
      required("description", &R::description),
      defaulted("quantity", &R::quantity, api::default_quantity()),
      defaulted("unit_price", &R::unit_price, api::default_unit_price()),
      optional("vat", &R::vat),
      optional("business_day", &R::business_day),
  };
};

template <>
struct Record<api::PosCloseBody> {
  using R = api::PosCloseBody;
  static constexpr std::string_view name = "PosCloseBody";
  static inline const auto fields = std::tuple{
      required("register", &R::register_id),
      optional("business_day", &R::business_day),
      defaulted("prices_include_vat", &R::prices_include_vat, true),
  };
};

template <>
struct Record<api::RelationBody> {
  using R = api::RelationBody;
  static constexpr std::string_view name = "RelationBody";
  static inline const auto fields = std::tuple{
      required("external_ref", &R::external_ref),
      required("name", &R::name),
      optional("email", &R::email),
      optional("contact", &R::contact),
      optional("telephone", &R::telephone),
      optional("street", &R::street),
      optional("postal_code", &R::postal_code),
      optional("city", &R::city),
      optional("country", &R::country),
      optional("vat", &R::vat),
      optional("iban", &R::iban),
      optional("segment", &R::segment),
  };
};

template <>
struct Record<api::CatalogBody> {
  using R = api::CatalogBody;
  static constexpr std::string_view name = "CatalogBody";
  static inline const auto fields = std::tuple{
      required("external_ref", &R::external_ref),
      required("description", &R::description),
      optional("kind", &R::kind),
      optional("unit", &R::unit),
      defaulted("unit_price", &R::unit_price, api::default_unit_price()),
      defaulted("vat", &R::vat, invoicing::VatTreatment::Standard),
      defaulted("price_includes_vat", &R::price_includes_vat, false),
  };
};

template <>
struct QueryRecord<api::PosBatchQuery> {
  static inline const auto fields = std::tuple{
      query_field("register", &api::PosBatchQuery::register_id),
      query_field("business_day", &api::PosBatchQuery::business_day),
  };
};

}  // namespace brevano::json
