#include "documents/ubl.hpp"

#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/text_filters.hpp"
#include "documents/text_lists.hpp"
#include "invoicing/decimal_input.hpp"
#include "invoicing/totals.hpp"
#include "relations/relation_service.hpp"
#include "storage/companies.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

namespace {

using core::Decimal;
using core::DomainError;
using invoicing::VatTreatment;

// A setting taken only when it holds more than white space, then untrimmed.
std::optional<std::string> setting_if_set(storage::Pool& pool, std::string_view company_id,
                                          storage::SettingKey key) {
  auto value = storage::get_setting(pool, company_id, key);
  if (core::is_blank(value)) return std::nullopt;
  return value;
}

std::optional<std::string> text_if_set(const std::string& value) {
  if (core::is_blank(value)) return std::nullopt;
  return value;
}

std::optional<std::string> text_if_set(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return text_if_set(*value);
}

// A Dutch postal code at the start of `text` (after white space: four
// digits, an optional space and two letters, then white space, a comma or the
// end) kept as typed, and the place after it trimmed of white space and
// commas; none unless both are there. Receivers need the seller's postal code
// apart, and company_postcode_city holds both in one text.
std::optional<std::pair<std::string, std::string>> dutch_postcode_and_place(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const std::string_view trimmed = core::trim_ws(text);
  std::size_t at = 0;
  for (; at < 4; ++at) {
    if (at >= trimmed.size() || !digit(trimmed[at])) return std::nullopt;
  }
  if (at < trimmed.size() && trimmed[at] == ' ') ++at;
  for (const std::size_t end = at + 2; at < end; ++at) {
    if (at >= trimmed.size() || !letter(trimmed[at])) return std::nullopt;
  }
  std::string_view place = trimmed.substr(at);
  if (!place.empty() && place.front() != ',' &&
      !core::is_unicode_white_space(core::next_code_point(place, 0).first)) {
    return std::nullopt;
  }
  for (std::size_t before = 0; before != place.size();) {
    before = place.size();
    place = core::trim_ws(place);
    while (!place.empty() && place.front() == ',') place.remove_prefix(1);
    while (!place.empty() && place.back() == ',') place.remove_suffix(1);
  }
  if (place.empty()) return std::nullopt;
  return std::pair{std::string(trimmed.substr(0, at)), std::string(place)};
}

UblParty buyer_of(const relations::Relation& relation) {
  UblParty party;
  party.name = relation.name;
  party.street = text_if_set(relation.street);
  party.postal_zone = text_if_set(relation.postal_code);
  party.city = text_if_set(relation.city);
  party.country = core::is_blank(relation.country) ? "NL" : relation.country;
  party.email = text_if_set(relation.email);
  party.commerce_nr = text_if_set(relation.commerce_nr);
  party.vat_id = text_if_set(relation.tax_ident);
  // As the Peppol sending addresses it; without one the e-mail stands in.
  party.endpoint = peppol_participant(relation.tax_ident, relation.commerce_nr);
  return party;
}

// Sums stay far inside the decimal range for any real invoice; a sum that
// left it would make every figure of the document meaningless, so it is
// refused rather than written.
core::Result<Decimal> add(const Decimal& a, const Decimal& b) {
  if (auto sum = a.checked_add(b)) return *sum;
  return core::fail(DomainError::internal("UBL amount out of range"));
}

// Takes each VAT group's net and VAT from the document's totals, which
// discount every treatment's group and round it on its own, so that the
// breakdown adds up to the net, VAT and gross the document shows. What a
// group's net lost to the document discount becomes an allowance of that
// group: negative for a group whose net is negative, since the discount
// lowers what it credits. A group that lost nothing gets none.
core::Result<void> apply_document_discount(UblInvoice& ubl, const invoicing::Totals& totals,
                                           std::optional<std::string_view> country) {
  for (auto& subtotal : ubl.tax_subtotals) {
    Decimal net, vat;
    for (const auto& group : totals.by_treatment) {
      if (ubl_tax_category(group.treatment) != subtotal.category ||
          invoicing::vat_rate(group.treatment, country).value_or(Decimal()) != subtotal.percent) {
        continue;
      }
      auto summed_net = add(net, group.net);
      if (!summed_net) return core::fail(summed_net.error());
      auto summed_vat = add(vat, group.vat);
      if (!summed_vat) return core::fail(summed_vat.error());
      net = *summed_net;
      vat = *summed_vat;
    }
    auto lost = subtotal.taxable_amount.checked_sub(net);
    if (!lost) return core::fail(DomainError::internal("UBL amount out of range"));
    if (!lost->is_zero()) {
      ubl.allowances.push_back({.category = subtotal.category,
                                .reason = "Korting",
                                .amount = *lost,
                                .percent = subtotal.percent});
      auto total = add(ubl.allowance_total_amount, *lost);
      if (!total) return core::fail(total.error());
      ubl.allowance_total_amount = *total;
    }
    subtotal.taxable_amount = net;
    subtotal.tax_amount = vat;
  }
  return {};
}

}  // namespace

std::string ubl_unit_code(const std::optional<std::string>& unit) {
  if (!unit) return "C62";
  const std::string text = core::to_ascii_lower(core::trim_ws(*unit));
  if (text == "u" || text == "uur" || text == "uren" || text == "hour" || text == "hours") {
    return "HUR";
  }
  if (text == "dag" || text == "day" || text == "dagen" || text == "days") return "DAY";
  if (text == "kg") return "KGM";
  if (text == "km") return "KMT";
  return "C62";
}

std::string_view ubl_tax_category(VatTreatment treatment) {
  switch (treatment) {
    case VatTreatment::Standard:
    case VatTreatment::Reduced:
      return "S";
    case VatTreatment::Zero:
      return "Z";
    case VatTreatment::Exempt:
      return "E";
    case VatTreatment::Reverse:
      return "AE";
  }
  return "S";
}

std::string reverse_charge_note() {
  return "Btw verlegd naar de afnemer.";
}

std::optional<std::string> exemption_reason(VatTreatment treatment) {
  switch (treatment) {
    case VatTreatment::Exempt:
      return "Vrijgesteld van btw.";
    case VatTreatment::Reverse:
      return reverse_charge_note();
    case VatTreatment::Standard:
    case VatTreatment::Reduced:
    case VatTreatment::Zero:
      return std::nullopt;
  }
  return std::nullopt;
}

UblQuantityPrice ubl_quantity_price(const Decimal& net_amount, std::string_view quantity) {
  auto count = invoicing::parse_decimal_field(quantity, "quantity");
  const std::string_view trimmed = core::trim_ws(quantity);
  UblQuantityPrice written{.quantity = core::is_plain_decimal(trimmed) || !count
                                           ? std::string(trimmed)
                                           : count->to_string(),
                           .price = Decimal()};
  if (!count || count->is_zero()) return written;
  auto quotient = net_amount.checked_div(*count);
  if (!quotient) return written;
  if (quotient->is_negative()) {
    count = -*count;
    quotient = -*quotient;
    written.quantity = count->to_string();
  }
  static const Decimal half_cent = *Decimal::parse("0.005");
  for (int dp = 4;; ++dp) {
    written.price = quotient->round_dp(dp);
    if (dp >= quotient->scale() || dp >= Decimal::kMaxScale) break;
    auto product = count->checked_mul(written.price);
    if (!product) break;
    auto off = product->checked_sub(net_amount);
    if (off && off->abs() < half_cent) break;
  }
  return written;
}

core::Result<UblInvoice> gather_ubl_invoice(storage::Pool& pool, std::string_view company_id,
                                            const invoicing::Invoice& document) {
  if (document.kind != invoicing::DocKind::Invoice) {
    return core::fail(DomainError::validation("error.invoice.ubl_only_invoice"));
  }

  UblInvoice ubl;
  auto name = storage::company_name(pool, company_id);
  if (!name) return core::fail(name.error());
  ubl.supplier.name = name->value_or("Mijn bedrijf");
  ubl.supplier.vat_id = setting_if_set(pool, company_id, "company_vat");
  // As a relation's number is taken for Peppol: its digits, when it has any.
  const auto commerce_nr = storage::get_setting(pool, company_id, "company_commerce_nr");
  if (auto digits = core::digits_only(commerce_nr); !digits.empty()) {
    ubl.supplier.commerce_nr = std::move(digits);
  }
  ubl.supplier.endpoint = peppol_participant(ubl.supplier.vat_id, commerce_nr);
  ubl.supplier.street = setting_if_set(pool, company_id, "company_address");
  ubl.supplier.city = setting_if_set(pool, company_id, "company_postcode_city");
  if (ubl.supplier.city) {
    if (auto split = dutch_postcode_and_place(*ubl.supplier.city)) {
      ubl.supplier.postal_zone = std::move(split->first);
      ubl.supplier.city = std::move(split->second);
    }
  }
  ubl.supplier.email = setting_if_set(pool, company_id, "company_email");
  ubl.supplier.iban = setting_if_set(pool, company_id, "company_iban");
  ubl.supplier.country = "NL";

  storage::SqliteRelationRepository relations(pool);
  auto relation = relations::load_relation(relations, company_id, document.relation_id);
  if (!relation) return core::fail(relation.error());
  if (*relation) ubl.customer = buyer_of(**relation);

  auto totals = invoicing::invoice_totals(document);
  if (!totals) return core::fail(totals.error());

  const std::optional<std::string_view> country =
      document.oss_country ? std::optional<std::string_view>(*document.oss_country) : std::nullopt;
  bool reverse_charged = false;
  for (const auto& source : document.lines) {
    if (source.line_type == invoicing::LineType::Text) continue;
    auto amounts = invoicing::line_totals_for_country(source, document.prices_include_vat, country);
    if (!amounts) return core::fail(amounts.error());
    const std::string category(ubl_tax_category(source.vat));
    const Decimal percent = invoicing::vat_rate(source.vat, country).value_or(Decimal());
    reverse_charged = reverse_charged || source.vat == VatTreatment::Reverse;

    auto written = ubl_quantity_price(amounts->net, source.quantity);
    ubl.lines.push_back({.id = std::to_string(source.line_nr),
                         .name = source.description,
                         .quantity = std::move(written.quantity),
                         .unit_code = ubl_unit_code(source.unit),
                         .category = category,
                         .net_amount = amounts->net,
                         .vat_percent = percent,
                         .price_amount = written.price});

    UblTaxSubtotal* group = nullptr;
    for (auto& subtotal : ubl.tax_subtotals) {
      if (subtotal.category == category && subtotal.percent == percent) {
        group = &subtotal;
        break;
      }
    }
    if (group) {
      auto taxable = add(group->taxable_amount, amounts->net);
      if (!taxable) return core::fail(taxable.error());
      auto tax = add(group->tax_amount, amounts->vat);
      if (!tax) return core::fail(tax.error());
      group->taxable_amount = *taxable;
      group->tax_amount = *tax;
    } else {
      ubl.tax_subtotals.push_back({.category = category,
                                   .taxable_amount = amounts->net,
                                   .tax_amount = amounts->vat,
                                   .percent = percent,
                                   .exemption_reason = exemption_reason(source.vat)});
    }
  }

  for (const auto& subtotal : ubl.tax_subtotals) {
    auto sum = add(ubl.line_extension_amount, subtotal.taxable_amount);
    if (!sum) return core::fail(sum.error());
    ubl.line_extension_amount = *sum;
  }
  if (auto spread = apply_document_discount(ubl, *totals, country); !spread) {
    return core::fail(spread.error());
  }

  auto sentences = non_blank_note_list(document.notes);
  if (reverse_charged) sentences.push_back(reverse_charge_note());
  if (storage::get_setting(pool, company_id, "kor") == "true") {
    sentences.push_back("Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR).");
  }
  if (!sentences.empty()) {
    std::string note = sentences.front();
    for (std::size_t i = 1; i < sentences.size(); ++i) {
      note += ' ';
      note += sentences[i];
    }
    ubl.note = std::move(note);
  }

  ubl.number = document.number.value_or("CONCEPT");
  // Receivers route an invoice in by the buyer's reference and refuse one
  // without; the invoice's own number stands in when the buyer gave none.
  ubl.buyer_reference = text_if_set(document.reference).value_or(ubl.number);
  ubl.issue_date = document.issue_date.to_string();
  if (document.due_date) ubl.due_date = document.due_date->to_string();
  // An amount due needs a due date or terms, or receivers refuse the invoice.
  if (!document.due_date && totals->gross > Decimal()) {
    ubl.payment_terms = "Te voldoen na ontvangst van deze factuur.";
  }
  ubl.currency = document.currency;
  ubl.type_code = 380;
  ubl.tax_amount = totals->vat;
  ubl.payable_amount = totals->gross;
  return ubl;
}

core::Result<std::string> build_ubl(storage::Pool& pool, std::string_view company_id,
                                    const invoicing::Invoice& document) {
  auto ubl = gather_ubl_invoice(pool, company_id, document);
  if (!ubl) return core::fail(ubl.error());
  // The schema wants at least one InvoiceLine and text lines give none: a
  // file without would be refused by every receiver.
  if (ubl->lines.empty()) return core::fail(DomainError::validation("error.invoice.no_lines"));
  return write_ubl_invoice(*ubl);
}

}  // namespace brevano::documents
