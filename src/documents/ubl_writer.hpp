// The UBL 2.1 invoice writer: one fully prepared UblInvoice in, the whole XML
// document out, with a fixed layout: the elements in the order the UBL 2.1
// Invoice schema demands, two spaces per nesting level, one element per line,
// "\n" line ends. Text is escaped here; no XML library is involved.
//
// The writer decides nothing about VAT or discounts: every amount, category
// and text arrives ready (ubl.hpp gathers them from a stored invoice). It is
// a pure function with no failure path; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "documents/peppol_id.hpp"

namespace brevano::documents {

struct UblParty {
  std::string name;
  // cbc:EndpointID with schemeID="EM", when the party has no `endpoint`.
  std::optional<std::string> email;
  std::optional<std::string> street;
  std::optional<std::string> city;
  std::optional<std::string> postal_zone;
  std::string country;
  // Written as normalised_vat_number of it, or as it is when that leaves
  // nothing.
  std::optional<std::string> vat_id;
  std::optional<std::string> commerce_nr;
  // Not part of the party block: the supplier's goes into PaymentMeans.
  std::optional<std::string> iban;
  // The Peppol participant: cbc:EndpointID with its scheme as schemeID.
  std::optional<PeppolId> endpoint;
};

struct UblLine {
  std::string id;
  std::string name;
  // Written as it is, an xs:decimal (ubl_quantity_price makes it one); the
  // writer never reformats a quantity.
  std::string quantity;
  std::string unit_code;
  std::string category;
  core::Decimal net_amount;
  core::Decimal vat_percent;
  // The net price of one unit, written in cac:Price with the decimals it
  // has, at least two (ubl.hpp derives it from the line's net and quantity).
  core::Decimal price_amount;
};

struct UblTaxSubtotal {
  std::string category;
  core::Decimal taxable_amount;
  core::Decimal tax_amount;
  core::Decimal percent;
  // cbc:TaxExemptionReason: why a group charges no VAT.
  std::optional<std::string> exemption_reason;
};

struct UblAllowance {
  std::string category;
  std::string reason;
  core::Decimal amount;
  core::Decimal percent;
};

struct UblInvoice {
  std::string number;
  std::string issue_date;
  std::optional<std::string> due_date;
  std::uint16_t type_code = 380;
  std::optional<std::string> note;
  std::string currency;
  // cbc:BuyerReference, by which the buyer routes the invoice in.
  std::optional<std::string> buyer_reference;
  UblParty supplier;
  std::optional<UblParty> customer;
  // The note of cac:PaymentTerms.
  std::optional<std::string> payment_terms;
  std::vector<UblAllowance> allowances;
  core::Decimal tax_amount;
  std::vector<UblTaxSubtotal> tax_subtotals;
  core::Decimal line_extension_amount;
  core::Decimal allowance_total_amount;
  core::Decimal payable_amount;
  std::vector<UblLine> lines;
};

// The whole document, ending in "\n".
std::string write_ubl_invoice(const UblInvoice& invoice);

// Appends the cac:Party block of `party` at nesting depth 2.
void write_ubl_party(std::string& out, const UblParty& party);

// "&", "<", ">", '"' and "'" replaced by their entities; every other byte,
// UTF-8 included, copied as it is. Serves content and attribute values.
std::string xml_escape(std::string_view text);

// Rounded half to even to two decimals and printed with exactly two:
// 7 -> "7.00", 2.345 -> "2.34", -12 -> "-12.00".
std::string ubl_amount_text(const core::Decimal& value);

// A unit price, printed with the decimals that carry a digit but at least
// two, never rounded (ubl.hpp chooses its decimals): 12.5 -> "12.50",
// 1.19875 -> "1.19875", 0.125 -> "0.125".
std::string ubl_price_text(const core::Decimal& value);

}  // namespace brevano::documents
