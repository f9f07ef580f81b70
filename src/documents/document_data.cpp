/*
 * Gathers what a document shows about supplier, customer and totals into one DocumentView.
 * load_document_data reads the company name and settings, then the customer relation, then
 * computes the totals; an error in the name, relation or totals step fails the whole load, while
 * blank details just leave their lines out. The two functions after it stand alone and turn a
 * colour text and a VAT treatment into display values.
 */
#include "documents/document_data.hpp"

#include <utility>

#include "core/text.hpp"
#include "documents/text_lists.hpp"
#include "storage/companies.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

// A blank value adds nothing, so a prefix such as "BTW: " never stands alone on a line.
void add_trimmed_line(std::vector<std::string>& lines, std::string_view prefix,
                      std::string_view value) {
  const auto trimmed = core::trim_ws(value);
  if (trimmed.empty()) return;
  std::string line(prefix);
  line += trimmed;
  lines.push_back(std::move(line));
}

core::Result<DocumentView> load_document_data(storage::Pool& pool, std::string_view company_id,
                                              const invoicing::Invoice& document) {
  auto name = storage::company_name(pool, company_id);
  if (!name) return core::fail(name.error());

  const auto iban = storage::get_setting(pool, company_id, "company_iban");
  const auto address = storage::get_setting(pool, company_id, "company_address");
  const auto postcode_city = storage::get_setting(pool, company_id, "company_postcode_city");
  const auto vat_number = storage::get_setting(pool, company_id, "company_vat");
  const auto email = storage::get_setting(pool, company_id, "company_email");

  DocumentView view;
  add_trimmed_line(view.supplier_lines, "", address);
  add_trimmed_line(view.supplier_lines, "", postcode_city);
  add_trimmed_line(view.supplier_lines, "BTW: ", vat_number);
  add_trimmed_line(view.supplier_lines, "IBAN: ", iban);
  add_trimmed_line(view.supplier_lines, "", email);

  storage::SqliteRelationRepository relations(pool);
  auto relation = relations.get(company_id, document.relation_id);
  if (!relation) return core::fail(relation.error());
  if (*relation) {
    const auto& customer = **relation;
    view.customer_name = customer.name;
    // The copy is needed: trim_ws returns a view into the temporary joined text, which ends with
    // this statement. Trimming also drops the blank left over when the postal code or the city is
    // empty.
    const std::string place(core::trim_ws(customer.postal_code + " " + customer.city));
    add_trimmed_line(view.customer_lines, "", customer.street);
    add_trimmed_line(view.customer_lines, "", place);
    if (customer.tax_ident) add_trimmed_line(view.customer_lines, "BTW: ", *customer.tax_ident);
    const auto parts = collect_non_blank_lines({customer.street, place});
    if (!parts.empty()) {
      std::string joined = parts.front();
      for (std::size_t i = 1; i < parts.size(); ++i) {
        joined += ", ";
        joined += parts[i];
      }
      view.customer_address = std::move(joined);
    }
    view.lang = customer.lang;
  } else {
    // A document whose relation is not found still loads: the relation id stands in for the name,
    // and the customer lines stay empty.
    view.customer_name = document.relation_id;
    view.lang = core::DocLang::Nl;
  }

  auto totals = invoicing::invoice_totals(document);
  if (!totals) return core::fail(totals.error());
  view.totals = std::move(*totals);

  view.supplier_name = name->value_or("Mijn bedrijf");
  if (!core::is_blank(iban)) view.supplier_iban = iban;
  return view;
}

// For #2563EB the pairs give 2*16+5=37, 6*16+3=99 and 14*16+11=235. Leading # signs are dropped in
// any number; a short form such as #fff has only three digits left and gives the fallback.
Rgb parse_accent_color(std::string_view text) {
  constexpr Rgb fallback{37, 99, 235};
  auto rest = core::trim_ws(text);
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  if (rest.size() != 6) return fallback;
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = core::hex_digit_value(rest[2 * i]);
    const int low = core::hex_digit_value(rest[2 * i + 1]);
    if (high < 0 || low < 0) return fallback;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return {channels[0], channels[1], channels[2]};
}

std::string vat_label(invoicing::VatTreatment treatment,
                      std::optional<std::string_view> oss_country) {
  // A treatment with a rate shows it as a percentage; the words below serve only those without
  // one.
  if (const auto rate = invoicing::vat_rate(treatment, oss_country)) {
    return rate->to_string() + "%";
  }
  return treatment == invoicing::VatTreatment::Reverse ? "verlegd" : "vrij";
}

}  // namespace brevano::documents
