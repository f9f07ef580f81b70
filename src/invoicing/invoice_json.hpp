// The JSON form of documents and their lines, and the texts of the document
// enumerations. Read as the body that creates or edits a document (object
// or array form); written in every answer that shows one, keys sorted.
//
// Amounts, quantities and percentages stay texts here: the reader takes any
// JSON string for them and the document rules parse them later. Only the
// dates are parsed while reading.
#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "invoicing/invoice.hpp"
#include "json/decode.hpp"

namespace brevano::json {

template <>
struct Enum<invoicing::DocKind> {
  using E = invoicing::DocKind;
  static constexpr std::array variants{
      std::pair{E::Invoice, std::string_view("invoice")},
      std::pair{E::Quote, std::string_view("quote")},
      std::pair{E::Order, std::string_view("order")},
      std::pair{E::CreditNote, std::string_view("credit_note")},
  };
};

template <>
struct Enum<invoicing::InvoiceStatus> {
  using E = invoicing::InvoiceStatus;
  static constexpr std::array variants{
      std::pair{E::Draft, std::string_view("draft")},
      std::pair{E::Sent, std::string_view("sent")},
      std::pair{E::PartiallyPaid, std::string_view("partially_paid")},
      std::pair{E::Paid, std::string_view("paid")},
      std::pair{E::Overdue, std::string_view("overdue")},
      std::pair{E::Cancelled, std::string_view("cancelled")},
      std::pair{E::Accepted, std::string_view("accepted")},
      std::pair{E::Rejected, std::string_view("rejected")},
      std::pair{E::Expired, std::string_view("expired")},
  };
};

template <>
struct Enum<invoicing::LineType> {
  using E = invoicing::LineType;
  static constexpr std::array variants{
      std::pair{E::Item, std::string_view("item")},
      std::pair{E::Text, std::string_view("text")},
  };
};

template <>
struct Enum<invoicing::VatTreatment> {
  using E = invoicing::VatTreatment;
  static constexpr std::array variants{
      std::pair{E::Standard, std::string_view("standard")},
      std::pair{E::Reduced, std::string_view("reduced")},
      std::pair{E::Zero, std::string_view("zero")},
      std::pair{E::Exempt, std::string_view("exempt")},
      std::pair{E::Reverse, std::string_view("reverse")},
  };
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
