// The UBL writer on hand-made records: the exact bytes of a bare document,
// the number format, the escaping and which elements come and go with the
// optional values. The full layout of a real invoice is checked against the
// golden file in ubl_test.cpp.
#include "documents/ubl_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document_samples.hpp"

namespace brevano::documents {
namespace {

using core::Decimal;
using testing::dec;

// Fills just the number, the date, the currency and the supplier's name and country; the rest
// keeps its defaults, so there is no customer, line, subtotal or allowance. The cases below start
// from a fresh copy and add one thing each. The values "EUR", "NL", "Acme" and "2025-0001" are
// quoted in the expected texts, so a change here has to be made there too.
UblInvoice bare() {
  UblInvoice invoice;
  invoice.number = "2025-0001";
  invoice.issue_date = "2025-03-01";
  invoice.currency = "EUR";
  invoice.supplier.name = "Acme";
  invoice.supplier.country = "NL";
  return invoice;
}

// A consistent line at 21 percent: quantity 2 at a price of 10 makes the net amount 20. The three
// are separate values, and a caller that overrides one leaves the others as they are. The
// initializers are designated, so they must stay in the order in which UblLine declares its
// fields.
UblLine item(std::string name) {
  return {.id = "1",
          .name = std::move(name),
          .quantity = "2",
          .unit_code = "C62",
          .category = "S",
          .net_amount = dec("20"),
          .vat_percent = dec("21"),
          .price_amount = dec("10")};
}

// With no customer set, the writer puts in a party named "Onbekende afnemer" with the supplier's
// country, because the customer block is written in any case. The tax total and the four monetary
// totals also appear without any lines, as 0.00 with the currency attribute. Party names occur
// twice, as PartyName and as RegistrationName. Due date, note, buyer reference, payment blocks,
// subtotals and lines leave no trace.
TEST(UblWriter, BareInvoiceIsWrittenByteForByte) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
      "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
      "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
      "  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:nen.nl:nlcius:v1.0"
      "</cbc:CustomizationID>\n"
      "  <cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>\n"
      "  <cbc:ID>2025-0001</cbc:ID>\n"
      "  <cbc:IssueDate>2025-03-01</cbc:IssueDate>\n"
      "  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>\n"
      "  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>\n"
      "  <cac:AccountingSupplierParty>\n"
      "    <cac:Party>\n"
      "      <cac:PartyName><cbc:Name>Acme</cbc:Name></cac:PartyName>\n"
      "      <cac:PostalAddress>\n"
      "        <cac:Country><cbc:IdentificationCode>NL</cbc:IdentificationCode></cac:Country>\n"
      "      </cac:PostalAddress>\n"
      "      <cac:PartyLegalEntity>\n"
      "        <cbc:RegistrationName>Acme</cbc:RegistrationName>\n"
      "      </cac:PartyLegalEntity>\n"
      "    </cac:Party>\n"
      "  </cac:AccountingSupplierParty>\n"
      "  <cac:AccountingCustomerParty>\n"
      "    <cac:Party>\n"
      "      <cac:PartyName><cbc:Name>Onbekende afnemer</cbc:Name></cac:PartyName>\n"
      "      <cac:PostalAddress>\n"
      "        <cac:Country><cbc:IdentificationCode>NL</cbc:IdentificationCode></cac:Country>\n"
      "      </cac:PostalAddress>\n"
      "      <cac:PartyLegalEntity>\n"
      "        <cbc:RegistrationName>Onbekende afnemer</cbc:RegistrationName>\n"
      "      </cac:PartyLegalEntity>\n"
      "    </cac:Party>\n"
      "  </cac:AccountingCustomerParty>\n"
      "  <cac:TaxTotal>\n"
      "    <cbc:TaxAmount currencyID=\"EUR\">0.00</cbc:TaxAmount>\n"
      "  </cac:TaxTotal>\n"
      "  <cac:LegalMonetaryTotal>\n"
      "    <cbc:LineExtensionAmount currencyID=\"EUR\">0.00</cbc:LineExtensionAmount>\n"
      "    <cbc:TaxExclusiveAmount currencyID=\"EUR\">0.00</cbc:TaxExclusiveAmount>\n"
      "    <cbc:TaxInclusiveAmount currencyID=\"EUR\">0.00</cbc:TaxInclusiveAmount>\n"
      "    <cbc:PayableAmount currencyID=\"EUR\">0.00</cbc:PayableAmount>\n"
      "  </cac:LegalMonetaryTotal>\n"
      "</Invoice>\n";
  // The whole string is compared, so indentation, element order, the namespace order on the root
  // and the final newline are all part of the contract. The cases further down search for
  // fragments only and rely on this test for the rest.
  EXPECT_EQ(write_ubl_invoice(bare()), expected);
}

// A tie goes to the even neighbour: 2.345 lies halfway between 2.34 and 2.35 and becomes 2.34,
// while 2.355 becomes 2.36. Likewise 0.005 gives 0.00 and 0.015 gives 0.02. Rounding half up would
// fail on 2.345 and 0.005. A negative value that rounds to zero loses its sign, so -0.004 is
// written as 0.00. The last case has 2^96 - 1 as its digits without the point, which checks that
// rounding still works with a 96-bit coefficient.
TEST(UblWriter, NumbersHaveTwoDecimalsRoundedHalfToEven) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7", "7.00"},        {"1234.5", "1234.50"},
      {"-12", "-12.00"},    {"0.005", "0.00"},
      {"2.345", "2.34"},    {"2.355", "2.36"},
      {"21", "21.00"},      {"9", "9.00"},
      {"-0.004", "0.00"},   {"0.015", "0.02"},
      {"100.10", "100.10"}, {"79228162514264337593543950.335", "79228162514264337593543950.34"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ubl_amount_text(dec(in)), out) << in;
}

// Two decimals are a minimum here, not a limit. Missing ones are filled in, as 12.5 becomes 12.50,
// and zeros past the second are cut, as 7.12340 becomes 7.1234 and 25.000 becomes 25.00. No
// significant digit is rounded away: with the amount format, a price of 0.00005 would come out as
// 0.00 and the line could no longer be explained from its price.
TEST(UblWriter, UnitPricesKeepTheirDecimals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10", "10.00"},
      {"12.5", "12.50"},
      {"0.125", "0.125"},
      {"33.3333", "33.3333"},
      {"1.19875", "1.19875"},
      {"0.00005", "0.00005"},
      {"0.0333333", "0.0333333"},
      {"-4.1", "-4.10"},
      {"7.12340", "7.1234"},
      {"25.000", "25.00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ubl_price_text(dec(in)), out) << in;
}

// The input counts as plain text, so "&amp;" is escaped once more to "&amp;amp;" instead of being
// taken for ready markup. Tab, newline and carriage return are allowed in XML and stay; other
// control characters, U+FFFE and U+FFFF are dropped without a replacement. Characters of several
// bytes, such as the emoji, pass unchanged.
TEST(UblWriter, EscapesTheFiveMarkupCharactersAndDropsWhatXmlForbids) {
  // The case with control characters gives its length, 8, because a string built from the bare
  // literal would end at the NUL after "a". The literal is split after \x01 because the "c" that
  // follows is a hexadecimal digit and would otherwise be read as part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"A & B <c> \"d\" 'e'", "A &amp; B &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
      {"&amp;", "&amp;amp;"},
      {"Café ∑ 😀", "Café ∑ 😀"},
      {"\t\n\r", "\t\n\r"},
      {std::string("a\0b\x01"
                   "c\x1f<d",
                   8),
       "abc&lt;d"},
      {"x\uFFFEy\uFFFFz", "xyz"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xml_escape(in), out) << in;
}

// How each optional value shows in the document: the lines it must bring
// and the lines it must not.
TEST(UblWriter, OptionalValuesBringOrLeaveOutTheirElements) {
  // The change is applied to a fresh bare invoice. Both lists hold plain substrings that are
  // looked up in the finished document, so an entry in "present" proves that the text occurs at
  // least once, not how often.
  struct Case {
    std::string name;
    std::function<void(UblInvoice&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Entries that run over several lines fix the place of an element as well as its text: the buyer
  // reference, for example, must stand between the currency and the supplier. Entries in "absent"
  // are mostly bare names without brackets, so they match an opening or a closing tag alike. In
  // the currency case the expected E&quot;R also rules out escaping twice, which would give
  // E&amp;quot;R.
  const std::vector<Case> cases = {
      {"due date written as given",
       [](UblInvoice& i) { i.due_date = "soon"; },
       {"  <cbc:DueDate>soon</cbc:DueDate>\n"},
       {}},
      {"empty note left out", [](UblInvoice& i) { i.note = ""; }, {}, {"cbc:Note"}},
      {"buyer reference escaped after the currency",
       [](UblInvoice& i) { i.buyer_reference = "PO <1>"; },
       {"  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>\n"
        "  <cbc:BuyerReference>PO &lt;1&gt;</cbc:BuyerReference>\n"
        "  <cac:AccountingSupplierParty>\n"},
       {}},
      {"empty buyer reference left out",
       [](UblInvoice& i) { i.buyer_reference = ""; },
       {},
       {"BuyerReference"}},
      {"note escaped",
       [](UblInvoice& i) { i.note = "a<b"; },
       {"  <cbc:Note>a&lt;b</cbc:Note>\n  <cbc:DocumentCurrencyCode>"},
       {}},
      {"iban gives payment means with the number as payment id",
       [](UblInvoice& i) {
         // The invoice number is used twice, as the document's ID and as the payment ID, and has
         // to be escaped in both. What switches the payment block on is the supplier's IBAN, since
         // that is the account to be paid.
         i.number = "A&B";
         i.supplier.iban = "NL91ABNA0417164300";
       },
       {"  <cbc:ID>A&amp;B</cbc:ID>\n",
        "  <cac:PaymentMeans>\n"
        "    <cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>\n"
        "    <cbc:PaymentID>A&amp;B</cbc:PaymentID>\n"
        "    <cac:PayeeFinancialAccount>\n"
        "      <cbc:ID>NL91ABNA0417164300</cbc:ID>\n"
        "    </cac:PayeeFinancialAccount>\n"
        "  </cac:PaymentMeans>\n"},
       {}},
      {"no iban, no payment means", [](UblInvoice&) {}, {}, {"PaymentMeans", "PaymentID"}},
      {"payment terms escaped, before the allowances",
       [](UblInvoice& i) {
         // The allowance is added only to give the terms a neighbour. With it, one expected text
         // can show the order of customer, payment terms and allowance.
         i.payment_terms = "Binnen 14 dagen & netto";
         // The order of the blocks matters because the UBL schema defines its elements as a
         // sequence.
         i.allowances.push_back(
             {.category = "S", .reason = "", .amount = dec("5"), .percent = dec("21")});
       },
       {"  </cac:AccountingCustomerParty>\n"
        "  <cac:PaymentTerms>\n"
        "    <cbc:Note>Binnen 14 dagen &amp; netto</cbc:Note>\n"
        "  </cac:PaymentTerms>\n"
        "  <cac:AllowanceCharge>\n"},
       {}},
      {"empty payment terms left out",
       [](UblInvoice& i) { i.payment_terms = ""; },
       {},
       {"PaymentTerms"}},
      {"allowance without reason",
       [](UblInvoice& i) {
         // An empty reason counts as no reason, so the element is left out instead of being
         // written without content.
         i.allowances.push_back(
             {.category = "S", .reason = "", .amount = dec("5"), .percent = dec("21")});
         // The allowance list and its total are separate fields, and the test has to set both to
         // get a document that agrees with itself.
         i.allowance_total_amount = dec("5");
         // The amount without tax is worked out by the writer as line extension minus allowance
         // total: 50 - 5 = 45.00. The amount with tax and the payable amount are not derived from
         // it; they are fields of the invoice that were left at zero here, hence 0.00.
         i.line_extension_amount = dec("50");
       },
       {"  <cac:AllowanceCharge>\n"
        "    <cbc:ChargeIndicator>false</cbc:ChargeIndicator>\n"
        "    <cbc:Amount currencyID=\"EUR\">5.00</cbc:Amount>\n"
        "    <cac:TaxCategory>\n"
        "      <cbc:ID>S</cbc:ID>\n"
        "      <cbc:Percent>21.00</cbc:Percent>\n"
        "      <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>\n"
        "    </cac:TaxCategory>\n"
        "  </cac:AllowanceCharge>\n",
        "    <cbc:LineExtensionAmount currencyID=\"EUR\">50.00</cbc:LineExtensionAmount>\n"
        "    <cbc:TaxExclusiveAmount currencyID=\"EUR\">45.00</cbc:TaxExclusiveAmount>\n"
        "    <cbc:TaxInclusiveAmount currencyID=\"EUR\">0.00</cbc:TaxInclusiveAmount>\n"
        "    <cbc:AllowanceTotalAmount currencyID=\"EUR\">5.00</cbc:AllowanceTotalAmount>\n"
        "    <cbc:PayableAmount currencyID=\"EUR\">0.00</cbc:PayableAmount>\n"},
       {"AllowanceChargeReason"}},
      {"allowance total written with its allowances, also when not positive",
       [](UblInvoice& i) {
         // A negative allowance works as a surcharge in the sum, and category and percentage show
         // that a zero rate is no obstacle.
         i.allowances.push_back(
             {.category = "Z", .reason = "Korting", .amount = dec("-10"), .percent = dec("0")});
         // The total must appear although it is below zero, so a check for "greater than zero" in
         // the writer would break this case.
         i.allowance_total_amount = dec("-10");
         // Subtracting a negative total moves the result up: -40 - (-10) = -30.00.
         i.line_extension_amount = dec("-40");
       },
       {"    <cbc:LineExtensionAmount currencyID=\"EUR\">-40.00</cbc:LineExtensionAmount>\n"
        "    <cbc:TaxExclusiveAmount currencyID=\"EUR\">-30.00</cbc:TaxExclusiveAmount>\n"
        "    <cbc:TaxInclusiveAmount currencyID=\"EUR\">0.00</cbc:TaxInclusiveAmount>\n"
        "    <cbc:AllowanceTotalAmount currencyID=\"EUR\">-10.00</cbc:AllowanceTotalAmount>\n"},
       {}},
      {"zero allowance total left out, tax exclusive equals line extension",
       [](UblInvoice& i) {
         // Nothing is subtracted, so both amounts come out as 12.50, with the missing decimal
         // filled in.
         i.line_extension_amount = dec("12.5");
         // Written with two decimals on purpose: 0.00 has to count as zero by its value, not by
         // how it was typed. The allowance list is empty here as well.
         i.allowance_total_amount = dec("0.00");
       },
       {"<cbc:LineExtensionAmount currencyID=\"EUR\">12.50</cbc:LineExtensionAmount>\n"
        "    <cbc:TaxExclusiveAmount currencyID=\"EUR\">12.50</cbc:TaxExclusiveAmount>\n"},
       {"AllowanceTotalAmount"}},
      {"currency escaped once for every amount",
       [](UblInvoice& i) { i.currency = "E\"R"; },
       {"<cbc:DocumentCurrencyCode>E&quot;R</cbc:DocumentCurrencyCode>",
        "<cbc:PayableAmount currencyID=\"E&quot;R\">"},
       {}},
      {"blank line name becomes Regel",
       [](UblInvoice& i) { i.lines.push_back(item("  ")); },
       {"      <cbc:Name>Regel</cbc:Name>\n"},
       {}},
      {"line name of characters XML cannot carry becomes Regel",
       [](UblInvoice& i) {
         // This name is empty once the forbidden character has been dropped.
         i.lines.push_back(item("\x07"));
         // This one is left with a single space. The test for a blank name therefore has to look
         // at the cleaned text, since the raw names hold characters that are not blanks. As one
         // "Regel" in the document would satisfy the search for both lines, the two absent strings
         // are what proves that neither line kept an empty or blank name.
         i.lines.push_back(item("\x07 \x1b"));
       },
       {"      <cbc:Name>Regel</cbc:Name>\n"
        "      <cac:ClassifiedTaxCategory>\n"},
       {"<cbc:Name></cbc:Name>", "<cbc:Name> </cbc:Name>"}},
      {"line name keeps its blanks",
       [](UblInvoice& i) { i.lines.push_back(item(" Uur ")); },
       {"      <cbc:Name> Uur </cbc:Name>\n"},
       {}},
      {"whole invoice line",
       [](UblInvoice& i) {
         // The name holds both an ampersand and angle brackets, and the expected text ends with
         // the closing Invoice tag, so lines are the last thing in the document.
         auto line = item("Advies & <meer>");
         // The quantity is a string and goes out as it is, with its decimal comma; the writer does
         // not read it as a number.
         line.quantity = "1,5";
         line.unit_code = "HUR";
         // Four decimals survive in the price. The line amount stays 20.00 although 1.5 times
         // 13.3333 is 19.99995, because the writer takes the stored net amount and does not
         // recompute it.
         line.price_amount = dec("13.3333");
         i.lines.push_back(line);
       },
       {"  <cac:InvoiceLine>\n"
        "    <cbc:ID>1</cbc:ID>\n"
        "    <cbc:InvoicedQuantity unitCode=\"HUR\">1,5</cbc:InvoicedQuantity>\n"
        "    <cbc:LineExtensionAmount currencyID=\"EUR\">20.00</cbc:LineExtensionAmount>\n"
        "    <cac:Item>\n"
        "      <cbc:Name>Advies &amp; &lt;meer&gt;</cbc:Name>\n"
        "      <cac:ClassifiedTaxCategory>\n"
        "        <cbc:ID>S</cbc:ID>\n"
        "        <cbc:Percent>21.00</cbc:Percent>\n"
        "        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>\n"
        "      </cac:ClassifiedTaxCategory>\n"
        "    </cac:Item>\n"
        "    <cac:Price>\n"
        "      <cbc:PriceAmount currencyID=\"EUR\">13.3333</cbc:PriceAmount>\n"
        "    </cac:Price>\n"
        "  </cac:InvoiceLine>\n"
        "</Invoice>\n"},
       {}},
      {"customer with every field, names escaped in both places",
       [](UblInvoice& i) {
         // With both an e-mail address and a Peppol participant set, the participant becomes the
         // endpoint and the address is not written at all; the address serves only as a fallback
         // with scheme EM, as the next case shows. The customer's IBAN is not written either,
         // since the payment block follows the supplier's. The name is escaped in both of its
         // places, and the commerce number gets scheme 0106.
         i.customer = UblParty{.name = "Jan & Zn's \"<BV>\"",
                               .email = "jan@zn.test",
                               .street = "Dorp 1",
                               .city = "Utrecht",
                               .postal_zone = "3511 AA",
                               .country = "BE",
                               .vat_id = "BE0123456789",
                               .commerce_nr = "12345678",
                               .iban = "ignored",
                               .endpoint = PeppolId{"0208", "0123456789"}};
       },
       {"  <cac:AccountingCustomerParty>\n"
        "    <cac:Party>\n"
        "      <cbc:EndpointID schemeID=\"0208\">0123456789</cbc:EndpointID>\n"
        "      <cac:PartyName><cbc:Name>Jan &amp; Zn&apos;s &quot;&lt;BV&gt;&quot;</cbc:Name>"
        "</cac:PartyName>\n"
        "      <cac:PostalAddress>\n"
        "        <cbc:StreetName>Dorp 1</cbc:StreetName>\n"
        "        <cbc:CityName>Utrecht</cbc:CityName>\n"
        "        <cbc:PostalZone>3511 AA</cbc:PostalZone>\n"
        "        <cac:Country><cbc:IdentificationCode>BE</cbc:IdentificationCode></cac:Country>\n"
        "      </cac:PostalAddress>\n"
        "      <cac:PartyTaxScheme>\n"
        "        <cbc:CompanyID>BE0123456789</cbc:CompanyID>\n"
        "        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>\n"
        "      </cac:PartyTaxScheme>\n"
        "      <cac:PartyLegalEntity>\n"
        "        <cbc:RegistrationName>Jan &amp; Zn&apos;s &quot;&lt;BV&gt;&quot;"
        "</cbc:RegistrationName>\n"
        "        <cbc:CompanyID schemeID=\"0106\">12345678</cbc:CompanyID>\n"
        "      </cac:PartyLegalEntity>\n"
        "    </cac:Party>\n"
        "  </cac:AccountingCustomerParty>\n"},
       {"Onbekende afnemer", "ignored", "jan@zn.test"}},
      {"e-mail address as the endpoint of a party without a participant, escaped",
       [](UblInvoice& i) { i.supplier.email = "f&o@acme.test"; },
       {"    <cac:Party>\n"
        "      <cbc:EndpointID schemeID=\"EM\">f&amp;o@acme.test</cbc:EndpointID>\n"
        "      <cac:PartyName><cbc:Name>Acme</cbc:Name></cac:PartyName>\n"},
       {}},
      {"participant escaped",
       [](UblInvoice& i) {
         // One part ends up in an attribute and the other in element text, and both need escaping.
         i.supplier.endpoint = PeppolId{"99<4", "A&B"};
       },
       {"      <cbc:EndpointID schemeID=\"99&lt;4\">A&amp;B</cbc:EndpointID>\n"},
       {}},
      {"empty optional party fields are left out, empty country is written",
       [](UblInvoice& i) {
         // An empty string has the same effect as no value, for every field but the country, whose
         // element is written without content. The absent names are searched in the whole
         // document, which works because the bare supplier has none of these fields either.
         i.customer = UblParty{.name = "X",
                               .email = "",
                               .street = "",
                               .city = "",
                               .postal_zone = "",
                               .country = "",
                               .vat_id = "",
                               .commerce_nr = "",
                               .iban = std::nullopt,
                               .endpoint = std::nullopt};
       },
       {"    <cac:Party>\n"
        "      <cac:PartyName><cbc:Name>X</cbc:Name></cac:PartyName>\n"
        "      <cac:PostalAddress>\n"
        "        <cac:Country><cbc:IdentificationCode></cbc:IdentificationCode></cac:Country>\n"
        "      </cac:PostalAddress>\n"
        "      <cac:PartyLegalEntity>\n"
        "        <cbc:RegistrationName>X</cbc:RegistrationName>\n"
        "      </cac:PartyLegalEntity>\n"
        "    </cac:Party>\n"
        "  </cac:AccountingCustomerParty>\n"},
       {"EndpointID", "StreetName", "PartyTaxScheme", "schemeID=\"0106\""}},
      {"fallback customer takes the supplier's country",
       [](UblInvoice& i) { i.supplier.country = "BE"; },
       {"      <cac:PartyName><cbc:Name>Onbekende afnemer</cbc:Name></cac:PartyName>\n"
        "      <cac:PostalAddress>\n"
        "        <cac:Country><cbc:IdentificationCode>BE</cbc:IdentificationCode></cac:Country>\n"},
       {}},
  };
  // Every case gets its own invoice, so no change leaks into the next one.
  for (const auto& c : cases) {
    auto invoice = bare();
    c.change(invoice);
    const auto xml = write_ubl_invoice(invoice);
    for (const auto& text : c.present) {
      // The message prints the complete document, because a missing fragment is usually there with
      // a small difference.
      EXPECT_NE(xml.find(text), std::string::npos) << c.name << ": missing\n"
                                                   << text << "\nin\n"
                                                   << xml;
    }
    for (const auto& text : c.absent) {
      EXPECT_EQ(xml.find(text), std::string::npos) << c.name << ": unexpected " << text;
    }
  }
}

// Receivers take a VAT number only as its country's two capitals and the
// rest without separators; the Peppol endpoint of some countries is another
// number and never stands in.
TEST(UblWriter, VatNumbersAreWrittenAsTheirLettersAndDigits) {
  // The typed value is what a user entered for the supplier; the written one is the exact content
  // of CompanyID.
  struct Case {
    std::string typed;
    std::string written;
  };
  // Only ASCII letters and digits are kept, and letters become capitals. The accented letter in
  // the sixth case is dropped just like the no-break space, so this is more than removing
  // separators. Letters behind the digits, as in "MVA", stay. When nothing is left the original
  // text is used, blanks included, so the element is not written empty.
  const std::vector<Case> cases = {
      {"nl 0012.34567 b01", "NL001234567B01"},
      {"nl 8591.86.468.b01", "NL859186468B01"},
      {" NL001234567B01 ", "NL001234567B01"},
      {"BE 0123.456.749", "BE0123456749"},
      {"NO 974 760 673 MVA", "NO974760673MVA"},
      {"nl\u00e9123\u00a0", "NL123"},
      // Nothing left: written as typed.
      {"-", "-"},
      {" . ", " . "},
  };
  for (const auto& c : cases) {
    auto invoice = bare();
    invoice.supplier.vat_id = c.typed;
    // Copied after the VAT number has been set, so both parties carry it and both ways through the
    // writer are checked.
    invoice.customer = invoice.supplier;
    const auto xml = write_ubl_invoice(invoice);
    // The surrounding PartyTaxScheme is part of the search text because CompanyID also occurs
    // under the legal entity.
    const std::string element =
        "      <cac:PartyTaxScheme>\n"
        "        <cbc:CompanyID>" +
        c.written + "</cbc:CompanyID>\n";
    const auto first = xml.find(element);
    // Has to stop the test: npos + 1 wraps to 0, and the second search would then start at the
    // beginning.
    ASSERT_NE(first, std::string::npos) << c.typed << "\n" << xml;
    // Starting one character further skips the supplier's element, so only the customer's can
    // match.
    EXPECT_NE(xml.find(element, first + 1), std::string::npos) << c.typed << "\n" << xml;
  }
}

// Neither 3, 1, 2 nor Z before S is a sorted order, so sorting by id or by category would show.
TEST(UblWriter, ListsKeepTheirOrder) {
  auto invoice = bare();
  for (const char* id : {"3", "1", "2"}) {
    auto line = item("x");
    // Replaces the fixed id that item() gives to each line.
    line.id = id;
    invoice.lines.push_back(line);
  }
  invoice.tax_subtotals = {{"Z", dec("1"), dec("0"), dec("0"), std::nullopt},
                           {"S", dec("2"), dec("0"), dec("21"), std::nullopt}};
  const auto xml = write_ubl_invoice(invoice);
  EXPECT_LT(xml.find("<cbc:ID>3</cbc:ID>"), xml.find("<cbc:ID>1</cbc:ID>"));
  EXPECT_LT(xml.find("<cbc:ID>1</cbc:ID>"), xml.find("<cbc:ID>2</cbc:ID>"));
  // The lines have category S as well, but they are written after the tax total, so the first S
  // found is the subtotal's.
  EXPECT_LT(xml.find("<cbc:ID>Z</cbc:ID>"), xml.find("<cbc:ID>S</cbc:ID>"));
  // Lines end in a bare newline, and elements that are left out do not leave an empty line behind.
  EXPECT_EQ(xml.find('\r'), std::string::npos);
  EXPECT_EQ(xml.find("\n\n"), std::string::npos);
}

}  // namespace
}  // namespace brevano::documents
