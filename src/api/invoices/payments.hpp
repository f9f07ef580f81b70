// Money received against final documents: the payment status refresh that
// every payment-booking step ends with, the payment rows of the document
// detail, and the two endpoints that book payments (one given amount, or
// whatever is still outstanding).
//
// A document's payment status is never kept as a running figure: every
// refresh sums the stored payments again and compares the sum with the
// document's gross total (the rules: invoicing/payment_state.hpp).
//
// The endpoints hold the document's lock (AppState::document_locks) from the read
// of the document to the status write, so two concurrent mark-paid calls
// book the outstanding amount once, and concurrent payments never leave a
// status computed from a stale sum. Thread-safe: nothing here keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/app_state.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "http/router.hpp"
#include "invoicing/invoice.hpp"
#include "json/writer.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

// The amounts a refresh returns: the sum of all payments, and the gross
// total minus that sum (negative when the document is overpaid).
struct PaymentState {
  core::Decimal paid;
  core::Decimal open;
};

// Announces "invoice.paid", with the document as stored, when `before` was
// not paid and `after` is. Called once the new status is committed.
void announce_if_newly_paid(const AppState& state, std::string_view company_id,
                            std::string_view document_id, invoicing::InvoiceStatus before,
                            invoicing::InvoiceStatus after);

// Recomputes the status of `document` (as the caller loaded it) from its
// gross total and its stored payments (invoicing::payment_status) and
// writes it every time. When the document
// has just become paid, announces "invoice.paid" with the document as
// stored. Fails with the totals' Validation error (nothing written) or
// Storage. Callers that record a payment first should hold the document's
// lock across both steps.
core::Result<PaymentState> refresh_payment_status(const AppState& state,
                                                  std::string_view company_id,
                                                  const invoicing::Invoice& document);

// The document's payments, by payment date and then by the time recorded.
core::Result<std::vector<storage::Payment>> collect_payments(const AppState& state,
                                                             std::string_view company_id,
                                                             std::string_view invoice_id);

// The payments as a JSON array of rows {amount, id, method, paid_on,
// reference}: the amount as stored, a missing reference as null.
void write_payment_rows_json(json::Writer& writer, const std::vector<storage::Payment>& payments);
std::string payment_rows_json(const std::vector<storage::Payment>& payments);

// POST /api/v1/invoices/:id/payments and POST /api/v1/invoices/:id/mark-paid.
http::Router invoice_payments_router(StateHandle state);

}  // namespace brevano::api
