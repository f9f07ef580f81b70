// The JSON form of documents and their lines; the document enumerations read
// and write the texts of invoice.hpp. Read as the body that creates or edits a document (object
// or array form); written in every answer that shows one, keys sorted.
//
// Amounts, quantities and percentages stay texts here: the reader takes any
// JSON string for them and the document rules parse them later. Only the
// dates are parsed while reading.
#pragma once

#include <string_view>
#include <tuple>

#include "invoicing/invoice.hpp"
#include "json/decode.hpp"

namespace brevano::json {

template <>
struct Enum<invoicing::DocKind> {
  static constexpr const auto& variants = invoicing::kDocKindTexts;
};

template <>
struct Enum<invoicing::InvoiceStatus> {
  static constexpr const auto& variants = invoicing::kInvoiceStatusTexts;
};

template <>
struct Enum<invoicing::LineType> {
  static constexpr const auto& variants = invoicing::kLineTypeTexts;
};

template <>
struct Enum<invoicing::VatTreatment> {
  static constexpr const auto& variants = invoicing::kVatTreatmentTexts;
};

template <>
struct Record<invoicing::InvoiceLine> {
  using R = invoicing::InvoiceLine;
  static constexpr std::string_view name = "InvoiceLine";
  static inline const auto fields = std::tuple{
      required("line_nr", &R::line_nr),
      defaulted("line_type", &R::line_type, invoicing::LineType::Item),
      required("description", &R::description),
      required("quantity", &R::quantity),
      optional("unit", &R::unit),
      required("unit_price", &R::unit_price),
      required("vat", &R::vat),
      optional("discount_pct", &R::discount_pct),
      optional("catalog_item_id", &R::catalog_item_id),
  };
};

template <>
struct Record<invoicing::Invoice> {
  using R = invoicing::Invoice;
  static constexpr std::string_view name = "Invoice";
  static inline const auto fields = std::tuple{
      defaulted("company_id", &R::company_id),
      defaulted("id", &R::id),
      defaulted("kind", &R::kind, invoicing::DocKind::Invoice),
      optional("number", &R::number),
      optional("source_id", &R::source_id),
      required("relation_id", &R::relation_id),
      required("issue_date", &R::issue_date),
      optional("due_date", &R::due_date),
      defaulted("currency", &R::currency, "EUR"),
      optional("reference", &R::reference),
      optional("notes", &R::notes),
      optional("discount_pct", &R::discount_pct),
      optional("oss_country", &R::oss_country),
      defaulted("status", &R::status, invoicing::InvoiceStatus::Draft),
      defaulted("prices_include_vat", &R::prices_include_vat, false),
      required("lines", &R::lines),
  };
};

}  // namespace brevano::json
