// The sales import: how orders, till sales and payments fetched by the
// connectors (and sales pushed through the integration API) become the
// company's own relations, documents and payments. No HTTP here; every
// function acts for the one company its caller names and talks to no
// outside service.
//
// For every fetched order or till sale a connector calls
// upsert_external_relation for its customer, then import_external_sale with
// the relation id it got (finalize true, kind invoice; prices_include_vat
// and paid as the order says, both true for a till sale). For a provider's
// payment matched to an invoice it calls register_external_payment with the
// provider's name ("mollie", "stripe") as method. The first error should end
// the run.
//
// Each outside reference is handled once: its lock (references.hpp) is held
// from its look-up until its record is finished, so overlapping runs make
// one record of it, and a known reference answers the stored id without
// reading or changing the record. The steps are separate database units
// with no transaction around them; a failure leaves what earlier steps
// stored (a document without mapping is made again by a later import, one
// with a mapping is not finalised or paid again). Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/app_state.hpp"
#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::api {

// The relation mapped to `external_ref` (used as given, not trimmed), or a
// new one made for it: the name trimmed ("Webshopklant" when blank), the
// e-mail as given, the address parts given or empty, country "NL", segment
// "consument", language nl. A known reference answers its relation's id
// without reading or updating it. The relation id.
core::Result<std::string> upsert_external_relation(
    const AppState& state, std::string_view company_id, std::string_view external_ref,
    std::string_view name, const std::optional<std::string>& email,
    const std::optional<std::string>& street, const std::optional<std::string>& postal_code,
    const std::optional<std::string>& city);

// An order or till sale to import.
struct ExternalSale {
  std::string relation_id;
  std::vector<invoicing::InvoiceLine> lines;  // stored unchanged
  std::optional<std::string> reference;
  core::Date issue_date;  // also the due date
  bool prices_include_vat = false;
  bool finalize = true;
  // Settles an invoice in full (one payment of its gross total, method
  // "external", the outside reference as its reference); a document of
  // another kind is only finalised.
  bool paid = false;
  invoicing::DocKind kind = invoicing::DocKind::Invoice;
};

// The document mapped to `external_ref` (used as given, not trimmed), or a
// new one in EUR made from `sale`, mapped, then finalised when `finalize` or
// `paid` and settled when `paid`. A known reference answers its document's
// id, also when that document has been deleted since, and changes nothing.
// The validation keys of the document ("error.invoice.no_lines", …),
// Storage (also for a relation id the company does not have). The document
// id.
core::Result<std::string> import_external_sale(const AppState& state, std::string_view company_id,
                                               std::string_view external_ref,
                                               const ExternalSale& sale);

// The outside reference a provider's payment is booked under
// ("mollie_payment", "tr_…"), mapped to the invoice.
struct PaymentMapping {
  std::string_view entity_type;
  std::string_view external_ref;
};

// Books a payment on an invoice of the company exactly as given (amount,
// date, method, reference; no check of sign or size), refreshes its status
// and maps `mapping` (when given) to the invoice, all in one transaction: a
// failure stores none of it, so a later run books the payment again once
// and never twice. "invoice.paid" is announced after the commit. NotFound
// "Invoice" when the company has no such document; the totals' Validation
// error when its amounts do not read; Storage. The amount still open.
core::Result<core::Decimal> register_external_payment(
    const AppState& state, std::string_view company_id, std::string_view invoice_id,
    std::string_view amount, std::string_view paid_on, std::string_view method,
    std::optional<std::string_view> reference,
    std::optional<PaymentMapping> mapping = std::nullopt);

// What the sales endpoint shares with the import.

// A draft sale document of the company: status draft, no number, EUR, the
// given header and lines.
invoicing::Invoice sale_draft(std::string_view company_id, invoicing::DocKind kind,
                              std::string relation_id, core::Date issue_date,
                              std::optional<core::Date> due_date,
                              std::optional<std::string> reference, bool prices_include_vat,
                              std::vector<invoicing::InvoiceLine> lines);

// Stores the draft (validated first) and maps `external_ref` to it; the
// caller holds the reference's lock. The new document's id; a failed
// mapping leaves the document stored without one.
core::Result<std::string> store_sale_document(const AppState& state, std::string_view external_ref,
                                              const invoicing::Invoice& draft);

// The steps after a sale's document is stored: finalising when `finalize`,
// then, for an invoice, settling it in full when `paid`.
core::Result<void> complete_sale(const AppState& state, std::string_view company_id,
                                 std::string_view document_id, invoicing::DocKind kind,
                                 bool finalize, bool paid, std::string_view external_ref);

}  // namespace brevano::api
