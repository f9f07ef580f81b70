#include "invoicing/invoice.hpp"

#include <array>
#include <utility>

namespace brevano::invoicing {
namespace {

template <class E, std::size_t N>
using TextTable = std::array<std::pair<E, std::string_view>, N>;

constexpr TextTable<DocKind, 4> kDocKinds{{
    {DocKind::Invoice, "invoice"},
    {DocKind::Quote, "quote"},
    {DocKind::Order, "order"},
    {DocKind::CreditNote, "credit_note"},
}};

constexpr TextTable<InvoiceStatus, 9> kStatuses{{
    {InvoiceStatus::Draft, "draft"},
    {InvoiceStatus::Sent, "sent"},
    {InvoiceStatus::PartiallyPaid, "partially_paid"},
    {InvoiceStatus::Paid, "paid"},
    {InvoiceStatus::Overdue, "overdue"},
    {InvoiceStatus::Cancelled, "cancelled"},
    {InvoiceStatus::Accepted, "accepted"},
    {InvoiceStatus::Rejected, "rejected"},
    {InvoiceStatus::Expired, "expired"},
}};

constexpr TextTable<LineType, 2> kLineTypes{{
    {LineType::Item, "item"},
    {LineType::Text, "text"},
}};

constexpr TextTable<VatTreatment, 5> kTreatments{{
    {VatTreatment::Standard, "standard"},
    {VatTreatment::Reduced, "reduced"},
    {VatTreatment::Zero, "zero"},
    {VatTreatment::Exempt, "exempt"},
    {VatTreatment::Reverse, "reverse"},
}};

template <class E, std::size_t N>
std::string_view text_of(const TextTable<E, N>& table, E value) {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return table.front().second;
}

template <class E, std::size_t N>
std::optional<E> value_of(const TextTable<E, N>& table, std::string_view text) {
  for (const auto& [v, t] : table) {
    if (t == text) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_text(DocKind kind) {
  return text_of(kDocKinds, kind);
}
std::string_view to_text(InvoiceStatus status) {
  return text_of(kStatuses, status);
}
std::string_view to_text(LineType type) {
  return text_of(kLineTypes, type);
}
std::string_view to_text(VatTreatment treatment) {
  return text_of(kTreatments, treatment);
}

std::optional<DocKind> doc_kind_from_text(std::string_view text) {
  return value_of(kDocKinds, text);
}
std::optional<InvoiceStatus> invoice_status_from_text(std::string_view text) {
  return value_of(kStatuses, text);
}
std::optional<LineType> line_type_from_text(std::string_view text) {
  return value_of(kLineTypes, text);
}
std::optional<VatTreatment> vat_treatment_from_text(std::string_view text) {
  return value_of(kTreatments, text);
}

InvoiceStatus parse_invoice_status(std::string_view text) {
  return invoice_status_from_text(text).value_or(InvoiceStatus::Draft);
}

}  // namespace brevano::invoicing
