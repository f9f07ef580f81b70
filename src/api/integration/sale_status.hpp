// What the sales endpoints of the integration API share: settling a sale's
// document in full with one external payment, and the status answer of a
// sale (its document with total, paid and open amounts) that every sales
// endpoint and the till's day close give.
//
// register_sale_payment holds the document's lock (AppState::document_locks)
// from its read to the status write, so a payment and the status it leads
// to are never computed from a stale sum; callers must not hold it.
// Thread-safe: nothing here keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "http/response.hpp"
#include "invoicing/invoice.hpp"
#include "json/writer.hpp"

namespace brevano::api {

// A sale's document as the caller sees it.
struct SaleStatus {
  std::string external_ref;  // the reference the caller asked by
  std::string id;
  invoicing::DocKind kind = invoicing::DocKind::Invoice;
  std::optional<std::string> number;
  invoicing::InvoiceStatus status = invoicing::InvoiceStatus::Draft;
  core::Decimal total;  // gross; 0 when the totals cannot be computed
  core::Decimal paid;   // sum of the payments; 0 without any
  core::Decimal open;   // total minus paid, negative when overpaid
};

// Records one payment of the document's whole gross total, dated today,
// method "external", with `reference`, and refreshes its status (announcing
// "invoice.paid" when it becomes paid). A document whose total is zero or
// less gets nothing and keeps its status. NotFound "Invoice" for a missing
// document, the totals' Validation error, Storage. The amount still open.
core::Result<core::Decimal> register_sale_payment(const AppState& state,
                                                  std::string_view company_id,
                                                  std::string_view document_id,
                                                  std::string_view reference);

// The status of the document under `external_ref`. NotFound "Invoice" for a
// missing document; Storage when its payments cannot be summed.
core::Result<SaleStatus> sale_status(const AppState& state, std::string_view company_id,
                                     std::string_view document_id, std::string_view external_ref);

// The status's eight keys (external_ref, id, kind, number, open, paid,
// status, total; amounts as decimal text, a missing number as null) into an
// open object of `writer`, which sorts them with any keys added beside.
void write_sale_status_members(json::Writer& writer, const SaleStatus& status);

// The status object alone.
std::string sale_status_json(const SaleStatus& status);

// 200 with the status object of the document, or sale_status's error.
core::Result<http::Response> sale_status_answer(const AppState& state, std::string_view company_id,
                                                std::string_view document_id,
                                                std::string_view external_ref);

}  // namespace brevano::api
