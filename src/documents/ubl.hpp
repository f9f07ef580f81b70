// The UBL 2.1 invoice of a stored document: the seller from the company's
// name and settings, the buyer from the invoice's relation, the amounts
// recomputed by the domain rules, the VAT breakdown per category and rate
// as the document's totals give it (the document discount applied per
// group), what the discount took from each group as an allowance, and the
// note; ubl_writer.hpp turns the result into XML. The download endpoint and
// the Peppol sending both hand out exactly this text.
//
// build_ubl reads settings afresh on every call and writes nothing; it is
// safe on any thread. The helpers are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "core/result.hpp"
#include "documents/ubl_writer.hpp"
#include "invoicing/invoice.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

// The XML text of `document` (already loaded by the caller) for the company.
// Only invoices: any other kind fails with Validation
// "error.invoice.ubl_only_invoice" before anything is read. A draft is
// written too, numbered "CONCEPT". Fails with Storage when the company's name
// or the relation cannot be read, and with the totals' Validation key when
// the document's amounts do not compute, and with Validation
// "error.invoice.no_lines" when it has no item line (a UBL invoice needs an
// InvoiceLine).
core::Result<std::string> build_ubl(storage::Pool& pool, std::string_view company_id,
                                    const invoicing::Invoice& document);

// The record build_ubl hands to the writer; the same reads and failures
// but the last.
core::Result<UblInvoice> gather_ubl_invoice(storage::Pool& pool, std::string_view company_id,
                                            const invoicing::Invoice& document);

// The UN/ECE Recommendation 20 code of a line's unit, matched after trimming
// and lower-casing ASCII letters: hours "HUR", days "DAY", "KGM", "KMT";
// anything else, and no unit, "C62" (one piece).
std::string ubl_unit_code(const std::optional<std::string>& unit);

// The VAT category of a treatment: standard and reduced "S", zero "Z",
// exempt "E", reverse charge "AE".
std::string_view ubl_tax_category(invoicing::VatTreatment treatment);

// "Btw verlegd naar de afnemer."
std::string reverse_charge_note();

// Why a VAT group of the treatment charges no VAT, as its breakdown states
// it: exempt "Vrijgesteld van btw.", reverse charge the reverse_charge_note;
// none for the others.
std::optional<std::string> exemption_reason(invoicing::VatTreatment treatment);

// How a line's quantity and net unit price are written. The price is the
// line's net amount (after its own discount) divided by its quantity, with
// the fewest decimals, four at least, that put quantity x price within half
// a cent of the net amount, so that a receiver recomputing the line gets its
// amount. A price is never negative: a negative one is written positive with
// the quantity's sign turned, that quantity then as a plain decimal (" 1.50 "
// becomes "-1.50"). Otherwise the quantity is written trimmed, as entered
// when that is an xs:decimal (".5", "5.", "+3"), else as the plain decimal of
// the value it reads as, with its decimals ("1e3" is 1000, "1.50e1" 15.0,
// "1_000" 1000), as the schema takes no other form. A quantity that does
// not read or is zero gives the price 0.
struct UblQuantityPrice {
  std::string quantity;
  core::Decimal price;
};
UblQuantityPrice ubl_quantity_price(const core::Decimal& net_amount, std::string_view quantity);

}  // namespace brevano::documents
