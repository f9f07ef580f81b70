// Document arithmetic: the net and VAT of a line, the sums per VAT treatment,
// the document discount applied per VAT group, and VAT rates including the
// one-stop-shop rule (standard-rated lines of a cross-border sale take the
// destination country's standard rate).
//
// Pure functions over values the caller owns; thread-safe. Totals are never
// stored: every listing, rendering and report computes them afresh, so this
// is one pass over the lines with no look-ups. Every failure is a Validation
// error naming the field: the first bad line decides, before the discount.
//
// The money bound (core/money_bound.hpp) is held only by
// bounded_document_totals, which documents being made or changed pass
// through (validation.hpp); every other function here reads a stored
// document as it is, so one stored before the bound still computes.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

struct LineTotals {
  core::Decimal net;
  core::Decimal vat;
};

struct TreatmentTotal {
  VatTreatment treatment = VatTreatment::Standard;
  core::Decimal net;
  core::Decimal vat;
};

struct Totals {
  core::Decimal net;
  core::Decimal vat;
  core::Decimal gross;
  // One entry per treatment present, in order of first occurrence.
  std::vector<TreatmentTotal> by_treatment;
};

// Standard 21 (or the OSS country's standard rate when one is given and
// known), reduced 9, zero 0; exempt and reverse charge have no rate.
std::optional<core::Decimal> vat_rate(VatTreatment treatment,
                                      std::optional<std::string_view> country);

// The EU standard rate of a two-letter country code (trimmed, any case);
// none for anything not in the table (EL included: Greece is GR).
std::optional<core::Decimal> eu_standard_vat_rate(std::string_view country);

core::Result<LineTotals> line_totals_for_country(const InvoiceLine& line, bool prices_include_vat,
                                                 std::optional<std::string_view> country);
core::Result<LineTotals> line_totals(const InvoiceLine& line, bool prices_include_vat);

// Sums without the document discount.
core::Result<Totals> sum_lines_for_country(std::span<const InvoiceLine> lines,
                                           bool prices_include_vat,
                                           std::optional<std::string_view> country);
core::Result<Totals> sum_lines(std::span<const InvoiceLine> lines, bool prices_include_vat);

// The sums with the document discount (absent or blank: none) applied to
// each VAT group's net and VAT, each rounded on its own.
core::Result<Totals> document_totals(std::span<const InvoiceLine> lines, bool prices_include_vat,
                                     std::optional<std::string_view> discount_pct,
                                     std::optional<std::string_view> country);
core::Result<Totals> invoice_totals(const Invoice& invoice);

// document_totals of a document being made or changed: every single amount
// it computes is held to the money bound, with the key the same amount gets
// when the decimal type cannot hold it. A unit price and a line's VAT:
// "error.invoice.invalid_price"; a line's quantity x price, its amount, and
// the sums (per treatment and the document's net, VAT and gross):
// "error.invoice.invalid_quantity"; a line's amount after its discount, and
// the sums after the document discount: "error.invoice.invalid_discount".
core::Result<Totals> bounded_document_totals(std::span<const InvoiceLine> lines,
                                             bool prices_include_vat,
                                             std::optional<std::string_view> discount_pct,
                                             std::optional<std::string_view> country);

// The net taken off by the document discount (0 without one).
core::Result<core::Decimal> discount_amount(const Invoice& invoice);

}  // namespace brevano::invoicing
