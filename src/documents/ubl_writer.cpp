/*
 * Writes a filled UBL invoice record as XML text by appending to one string from top to bottom.
 * write_ubl_invoice leads and calls write_ubl_party once for the seller and once for the buyer;
 * small helpers add indented elements. The order of the calls is the order of the elements, which
 * the UBL schema fixes, so moving a block can make the result invalid. Text from the record is
 * escaped on its way in, while figures are formatted by ubl_amount_text or ubl_price_text. The
 * amounts are taken as given; only the tax-exclusive amount is worked out here.
 */
#include "documents/ubl_writer.hpp"

#include <cstddef>

#include "core/text.hpp"
#include "core/text_filters.hpp"

namespace brevano::documents {

namespace {

constexpr std::string_view kCustomizationId =
    "urn:cen.eu:en16931:2017#compliant#urn:fdc:nen.nl:nlcius:v1.0";
constexpr std::string_view kProfileId = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";
// Ready markup, so it is written with line(); text_element would escape its angle brackets.
constexpr std::string_view kTaxScheme = "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>";

// The decimals of `value` as printed by Decimal, padded to at least
// `min_dp` decimals.
std::string padded(const core::Decimal& value, int min_dp) {
  // Only adds zeros and never rounds or shortens: with min_dp 2, 5 becomes 5.00 and 12.5 becomes
  // 12.50, while 0.125 stays as it is. A value without decimals has no point yet, so that is added
  // first.
  std::string text = value.to_string();
  int have = value.scale();
  if (have == 0 && min_dp > 0) text += '.';
  for (; have < min_dp; ++have) text += '0';
  return text;
}

// Appends the escaped copy of `text` (see xml_escape), without the
// characters XML 1.0 forbids: one control character in a description would
// make the whole file no XML at all.
void append_escaped(std::string& out, std::string_view raw) {
  // The filtered copy needs a name of its own, since the view below points into it for the whole
  // loop.
  const std::string kept = core::drop_xml_forbidden(raw);
  const std::string_view text = kept;
  // Start marks the first character not yet copied, so plain stretches go over in one append. For
  // a&b, the ampersand at index 1 flushes the a, adds its entity and sets start to 2; the b
  // follows after the loop.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        // Goes on with the next character of the loop, past the flush below. Leaving only the
        // switch here would append an empty entity and lose the character.
        continue;
    }
    out.append(text, start, i - start);
    out += entity;
    start = i + 1;
  }
  // The rest after the last replaced character, or the whole text when nothing was replaced.
  out.append(text, start, text.size() - start);
}

void indent(std::string& out, int depth) {
  // Two spaces a level. The depth must not be negative, as the cast would turn it into an enormous
  // count.
  out.append(static_cast<std::size_t>(2 * depth), ' ');
}

// One line: `depth` levels in, the fixed text, a line feed.
void line(std::string& out, int depth, std::string_view text) {
  indent(out, depth);
  out += text;
  out += '\n';
}

// <tag>escaped value</tag> on one line.
void text_element(std::string& out, int depth, std::string_view tag, std::string_view value) {
  indent(out, depth);
  out += '<';
  out += tag;
  out += '>';
  append_escaped(out, value);
  out += "</";
  out += tag;
  out += ">\n";
}

// <tag>already formatted value</tag> on one line.
void raw_element(std::string& out, int depth, std::string_view tag, std::string_view value) {
  // The value goes in unescaped, so callers pass only constants, formatted figures or text that
  // went through xml_escape before.
  indent(out, depth);
  out += '<';
  out += tag;
  out += '>';
  out += value;
  out += "</";
  out += tag;
  out += ">\n";
}

// <tag currencyID="...">amount</tag>; `currency` is already escaped.
void amount_element(std::string& out, int depth, std::string_view tag, std::string_view currency,
                    std::string_view amount) {
  indent(out, depth);
  out += '<';
  out += tag;
  out += " currencyID=\"";
  out += currency;
  out += "\">";
  out += amount;
  out += "</";
  out += tag;
  out += ">\n";
}

// White space alone still counts as text here; gather_ubl_invoice already leaves out blank
// settings and relation fields.
bool has_text(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// The cbc:ID, cbc:Percent, exemption reason (when given) and tax scheme of
// a tax category at `depth`.
void tax_category_body(std::string& out, int depth, std::string_view category,
                       const core::Decimal& percent,
                       const std::optional<std::string>& exemption_reason = std::nullopt) {
  text_element(out, depth, "cbc:ID", category);
  // The rate takes the same form as an amount, two decimals: 21 is written 21.00.
  raw_element(out, depth, "cbc:Percent", ubl_amount_text(percent));
  // Only the VAT breakdown passes a reason; allowances and invoice lines use the default and so
  // get none.
  if (has_text(exemption_reason)) {
    text_element(out, depth, "cbc:TaxExemptionReason", *exemption_reason);
  }
  line(out, depth, kTaxScheme);
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string ubl_amount_text(const core::Decimal& value) {
  // Rounding comes first, since padding cannot shorten: 7 becomes 7.00 and 12.3 becomes 12.30.
  return padded(value.round2(), 2);
}

std::string ubl_price_text(const core::Decimal& value) {
  // Padding to two decimals also guarantees the point that the trimming below counts from. Without
  // one, find would return npos, the sum would wrap round to 2, and 100 would be cut to 10. With
  // it, 3.3300 becomes 3.33, 2.5 becomes 2.50 and 0.125 is left alone.
  std::string text = padded(value, 2);
  // Trailing zeros past the second decimal carry nothing.
  const auto point = text.find('.');
  while (text.size() > point + 3 && text.back() == '0') text.pop_back();
  return text;
}

void write_ubl_party(std::string& out, const UblParty& party) {
  line(out, 2, "<cac:Party>");
  // The participant id goes before the e-mail address; a party with neither gets no endpoint
  // element at all.
  if (party.endpoint) {
    indent(out, 3);
    out += "<cbc:EndpointID schemeID=\"";
    append_escaped(out, party.endpoint->scheme);
    out += "\">";
    append_escaped(out, party.endpoint->id);
    out += "</cbc:EndpointID>\n";
  } else if (has_text(party.email)) {
    indent(out, 3);
    out += "<cbc:EndpointID schemeID=\"EM\">";
    append_escaped(out, *party.email);
    out += "</cbc:EndpointID>\n";
  }
  indent(out, 3);
  out += "<cac:PartyName><cbc:Name>";
  append_escaped(out, party.name);
  out += "</cbc:Name></cac:PartyName>\n";

  // The address is written for every party, since its country always is; the other parts appear
  // only when filled.
  line(out, 3, "<cac:PostalAddress>");
  if (has_text(party.street)) text_element(out, 4, "cbc:StreetName", *party.street);
  if (has_text(party.city)) text_element(out, 4, "cbc:CityName", *party.city);
  if (has_text(party.postal_zone)) text_element(out, 4, "cbc:PostalZone", *party.postal_zone);
  indent(out, 4);
  out += "<cac:Country><cbc:IdentificationCode>";
  append_escaped(out, party.country);
  out += "</cbc:IdentificationCode></cac:Country>\n";
  line(out, 3, "</cac:PostalAddress>");

  if (has_text(party.vat_id)) {
    // Receivers refuse a VAT number that does not begin with its country's
    // capitals, as one typed with blanks, dots or in lower case does.
    const std::string normalised = normalised_vat_number(*party.vat_id);
    line(out, 3, "<cac:PartyTaxScheme>");
    // When normalising yields an empty text, the number goes out as entered instead of leaving an
    // empty element.
    text_element(out, 4, "cbc:CompanyID", normalised.empty() ? *party.vat_id : normalised);
    line(out, 4, kTaxScheme);
    line(out, 3, "</cac:PartyTaxScheme>");
  }

  line(out, 3, "<cac:PartyLegalEntity>");
  text_element(out, 4, "cbc:RegistrationName", party.name);
  if (has_text(party.commerce_nr)) {
    indent(out, 4);
    out += "<cbc:CompanyID schemeID=\"0106\">";
    append_escaped(out, *party.commerce_nr);
    out += "</cbc:CompanyID>\n";
  }
  line(out, 3, "</cac:PartyLegalEntity>");
  line(out, 2, "</cac:Party>");
}

std::string write_ubl_invoice(const UblInvoice& invoice) {
  std::string out;
  out.reserve(4096);
  // Currency and number are escaped once here because they are used several times through helpers
  // that do not escape. Passing them to text_element as well would escape them twice.
  const std::string currency = xml_escape(invoice.currency);
  const std::string number = xml_escape(invoice.number);

  // The XML declaration must be the very first thing in the text, without even a space before it.
  line(out, 0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  line(out, 0,
       R"(<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" )"
       R"(xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" )"
       R"(xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">)");
  raw_element(out, 1, "cbc:CustomizationID", kCustomizationId);
  raw_element(out, 1, "cbc:ProfileID", kProfileId);
  raw_element(out, 1, "cbc:ID", number);
  text_element(out, 1, "cbc:IssueDate", invoice.issue_date);
  if (invoice.due_date) text_element(out, 1, "cbc:DueDate", *invoice.due_date);
  raw_element(out, 1, "cbc:InvoiceTypeCode", std::to_string(invoice.type_code));
  if (has_text(invoice.note)) text_element(out, 1, "cbc:Note", *invoice.note);
  raw_element(out, 1, "cbc:DocumentCurrencyCode", currency);
  if (has_text(invoice.buyer_reference)) {
    text_element(out, 1, "cbc:BuyerReference", *invoice.buyer_reference);
  }

  line(out, 1, "<cac:AccountingSupplierParty>");
  write_ubl_party(out, invoice.supplier);
  line(out, 1, "</cac:AccountingSupplierParty>");
  line(out, 1, "<cac:AccountingCustomerParty>");
  if (invoice.customer) {
    write_ubl_party(out, *invoice.customer);
  } else {
    UblParty unknown;
    unknown.name = "Onbekende afnemer";
    unknown.country = invoice.supplier.country;
    write_ubl_party(out, unknown);
  }
  line(out, 1, "</cac:AccountingCustomerParty>");

  if (invoice.supplier.iban) {
    line(out, 1, "<cac:PaymentMeans>");
    line(out, 2, "<cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>");
    // The payment reference repeats the invoice number, so a payment can be matched to its
    // invoice.
    raw_element(out, 2, "cbc:PaymentID", number);
    line(out, 2, "<cac:PayeeFinancialAccount>");
    text_element(out, 3, "cbc:ID", *invoice.supplier.iban);
    line(out, 2, "</cac:PayeeFinancialAccount>");
    line(out, 1, "</cac:PaymentMeans>");
  }
  // gather_ubl_invoice sets terms only for an invoice without a due date whose gross is above
  // zero.
  if (has_text(invoice.payment_terms)) {
    line(out, 1, "<cac:PaymentTerms>");
    text_element(out, 2, "cbc:Note", *invoice.payment_terms);
    line(out, 1, "</cac:PaymentTerms>");
  }

  for (const auto& allowance : invoice.allowances) {
    line(out, 1, "<cac:AllowanceCharge>");
    // The indicator stays false for a negative amount too: the sign alone shows that the discount
    // lowered a credited group.
    line(out, 2, "<cbc:ChargeIndicator>false</cbc:ChargeIndicator>");
    if (!allowance.reason.empty()) {
      text_element(out, 2, "cbc:AllowanceChargeReason", allowance.reason);
    }
    amount_element(out, 2, "cbc:Amount", currency, ubl_amount_text(allowance.amount));
    line(out, 2, "<cac:TaxCategory>");
    tax_category_body(out, 3, allowance.category, allowance.percent);
    line(out, 2, "</cac:TaxCategory>");
    line(out, 1, "</cac:AllowanceCharge>");
  }

  line(out, 1, "<cac:TaxTotal>");
  // The VAT of the whole document; the groups below hold their figures after the document
  // discount.
  amount_element(out, 2, "cbc:TaxAmount", currency, ubl_amount_text(invoice.tax_amount));
  for (const auto& subtotal : invoice.tax_subtotals) {
    line(out, 2, "<cac:TaxSubtotal>");
    amount_element(out, 3, "cbc:TaxableAmount", currency, ubl_amount_text(subtotal.taxable_amount));
    amount_element(out, 3, "cbc:TaxAmount", currency, ubl_amount_text(subtotal.tax_amount));
    line(out, 3, "<cac:TaxCategory>");
    tax_category_body(out, 4, subtotal.category, subtotal.percent, subtotal.exemption_reason);
    line(out, 3, "</cac:TaxCategory>");
    line(out, 2, "</cac:TaxSubtotal>");
  }
  line(out, 1, "</cac:TaxTotal>");

  // The difference of two values within the decimal range cannot leave it
  // for amounts of any real invoice; should it, the line extension stands.
  const auto tax_exclusive =
      invoice.line_extension_amount.checked_sub(invoice.allowance_total_amount)
          .value_or(invoice.line_extension_amount);
  // Lines of 100 and -20 with allowances of 10 and -2 give a line extension of 80, an allowance
  // total of 8 and a tax-exclusive amount of 72. That equals the sum of the discounted taxable
  // amounts above.
  line(out, 1, "<cac:LegalMonetaryTotal>");
  amount_element(out, 2, "cbc:LineExtensionAmount", currency,
                 ubl_amount_text(invoice.line_extension_amount));
  amount_element(out, 2, "cbc:TaxExclusiveAmount", currency, ubl_amount_text(tax_exclusive));
  // One text serves both the tax-inclusive and the payable amount, as nothing is deducted in
  // between.
  const std::string payable = ubl_amount_text(invoice.payable_amount);
  amount_element(out, 2, "cbc:TaxInclusiveAmount", currency, payable);
  // The UBL 2.1 schema puts the allowance total after the tax-inclusive
  // amount; anywhere else an access point refuses the document. With
  // allowances it is always there, whatever its sign: without it a receiver
  // takes the tax-exclusive amount for the line extension.
  if (!invoice.allowances.empty() || invoice.allowance_total_amount > core::Decimal()) {
    amount_element(out, 2, "cbc:AllowanceTotalAmount", currency,
                   ubl_amount_text(invoice.allowance_total_amount));
  }
  amount_element(out, 2, "cbc:PayableAmount", currency, payable);
  line(out, 1, "</cac:LegalMonetaryTotal>");

  for (const auto& item : invoice.lines) {
    line(out, 1, "<cac:InvoiceLine>");
    text_element(out, 2, "cbc:ID", item.id);
    indent(out, 2);
    out += "<cbc:InvoicedQuantity unitCode=\"";
    append_escaped(out, item.unit_code);
    out += "\">";
    append_escaped(out, item.quantity);
    out += "</cbc:InvoicedQuantity>\n";
    // The line's net before the document discount, which the allowances take off. Writing
    // discounted amounts here would count the discount twice.
    amount_element(out, 2, "cbc:LineExtensionAmount", currency, ubl_amount_text(item.net_amount));
    line(out, 2, "<cac:Item>");
    // Judged on what the file can carry: a name of control characters
    // alone would come out empty.
    const bool unnamed = core::is_blank(core::drop_xml_forbidden(item.name));
    text_element(out, 3, "cbc:Name", unnamed ? "Regel" : item.name);
    line(out, 3, "<cac:ClassifiedTaxCategory>");
    tax_category_body(out, 4, item.category, item.vat_percent);
    line(out, 3, "</cac:ClassifiedTaxCategory>");
    line(out, 2, "</cac:Item>");
    line(out, 2, "<cac:Price>");
    // Not rounded to cents, because quantity times price must come back to the line's net. For a
    // net of 10.00 and a quantity of 3 the price is 3.3333, which gives 9.9999; 3.33 would give
    // 9.99.
    amount_element(out, 3, "cbc:PriceAmount", currency, ubl_price_text(item.price_amount));
    line(out, 2, "</cac:Price>");
    line(out, 1, "</cac:InvoiceLine>");
  }
  line(out, 0, "</Invoice>");
  return out;
}

}  // namespace brevano::documents
