// The document record shared by invoices, quotes, orders and credit notes,
// its lines and the enumerations they carry.
//
// Plain values: copying a document copies every line. Amounts, quantities and
// percentages stay the text the user gave; they are read into decimals on
// every use (see decimal_input.hpp), so a stored document never changes by
// being re-read. Thread-safe as any value type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/enum_texts.hpp"

namespace brevano::invoicing {

enum class DocKind { Invoice, Quote, Order, CreditNote };

enum class InvoiceStatus {
  Draft,
  Sent,
  PartiallyPaid,
  Paid,
  Overdue,
  Cancelled,
  Accepted,
  Rejected,
  Expired,
};

enum class LineType { Item, Text };

enum class VatTreatment { Standard, Reduced, Zero, Exempt, Reverse };

// Each enumeration is written as its lower-case text ("credit_note",
// "partially_paid"); *_from_text accepts exactly those texts.
inline constexpr auto kDocKindTexts = std::to_array<core::EnumText<DocKind>>({
    {DocKind::Invoice, "invoice"},
    {DocKind::Quote, "quote"},
    {DocKind::Order, "order"},
    {DocKind::CreditNote, "credit_note"},
});

inline constexpr auto kInvoiceStatusTexts = std::to_array<core::EnumText<InvoiceStatus>>({
    {InvoiceStatus::Draft, "draft"},
    {InvoiceStatus::Sent, "sent"},
    {InvoiceStatus::PartiallyPaid, "partially_paid"},
    {InvoiceStatus::Paid, "paid"},
    {InvoiceStatus::Overdue, "overdue"},
    {InvoiceStatus::Cancelled, "cancelled"},
    {InvoiceStatus::Accepted, "accepted"},
    {InvoiceStatus::Rejected, "rejected"},
    {InvoiceStatus::Expired, "expired"},
});

inline constexpr auto kLineTypeTexts = std::to_array<core::EnumText<LineType>>({
    {LineType::Item, "item"},
    {LineType::Text, "text"},
});

inline constexpr auto kVatTreatmentTexts = std::to_array<core::EnumText<VatTreatment>>({
    {VatTreatment::Standard, "standard"},
    {VatTreatment::Reduced, "reduced"},
    {VatTreatment::Zero, "zero"},
    {VatTreatment::Exempt, "exempt"},
    {VatTreatment::Reverse, "reverse"},
});

inline std::string_view to_text(DocKind kind) {
  return core::text_of(kDocKindTexts, kind);
}
inline std::string_view to_text(InvoiceStatus status) {
  return core::text_of(kInvoiceStatusTexts, status);
}
inline std::string_view to_text(LineType type) {
  return core::text_of(kLineTypeTexts, type);
}
inline std::string_view to_text(VatTreatment treatment) {
  return core::text_of(kVatTreatmentTexts, treatment);
}

inline std::optional<DocKind> doc_kind_from_text(std::string_view text) {
  return core::value_of(kDocKindTexts, text);
}
inline std::optional<InvoiceStatus> invoice_status_from_text(std::string_view text) {
  return core::value_of(kInvoiceStatusTexts, text);
}
inline std::optional<LineType> line_type_from_text(std::string_view text) {
  return core::value_of(kLineTypeTexts, text);
}
inline std::optional<VatTreatment> vat_treatment_from_text(std::string_view text) {
  return core::value_of(kVatTreatmentTexts, text);
}

// Reads a stored status: exactly one of the non-draft texts gives that
// status; anything else, "draft" itself included, gives Draft (no trimming,
// no case folding).
InvoiceStatus parse_invoice_status(std::string_view text);

struct InvoiceLine {
  std::int64_t line_nr = 0;
  LineType line_type = LineType::Item;
  std::string description;
  std::string quantity;
  std::optional<std::string> unit;
  std::string unit_price;
  VatTreatment vat = VatTreatment::Standard;
  std::optional<std::string> discount_pct;
  std::optional<std::string> catalog_item_id;

  friend bool operator==(const InvoiceLine&, const InvoiceLine&) = default;
};

struct Invoice {
  std::string company_id;
  std::string id;
  DocKind kind = DocKind::Invoice;
  std::optional<std::string> number;
  std::optional<std::string> source_id;
  std::string relation_id;
  core::Date issue_date;
  std::optional<core::Date> due_date;
  std::string currency = "EUR";
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  // Document discount in percent over every VAT group; blank counts as absent.
  std::optional<std::string> discount_pct;
  // Destination country of a one-stop-shop sale: standard-rated lines take
  // its rate.
  std::optional<std::string> oss_country;
  InvoiceStatus status = InvoiceStatus::Draft;
  bool prices_include_vat = false;
  std::vector<InvoiceLine> lines;

  friend bool operator==(const Invoice&, const Invoice&) = default;
};

}  // namespace brevano::invoicing
