/*
 * Turns a prepared reminder into the bytes of a PDF letter, along one of two paths chosen per
 * company. The sender block is read first and moved into the chosen path. The built-in path loads
 * a style, fills a view and draws it; the vexa path flattens the same facts to text, builds a JSON
 * object from them and hands it to the engine with a template. Recipient, address lines and due
 * date come from shared helpers, so both letters agree on them. Amounts and total are taken from
 * the prepared reminder and not recalculated here.
 */
#include "documents/dunning_letter.hpp"

#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "documents/document_data.hpp"
#include "documents/letter.hpp"
#include "documents/pdf_page.hpp"
#include "documents/render.hpp"
#include "documents/text_lists.hpp"
#include "documents/vexa.hpp"
#include "storage/companies.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

namespace {

// The company as the letter's sender: its name and its letterhead lines.
struct Sender {
  std::string name;
  std::vector<std::string> lines;
};

// Only the name read can fail the call. The settings are added in the order the letter shows them,
// and add_trimmed_line drops a blank one together with its prefix, so no bare "BTW: " is left
// behind.
core::Result<Sender> read_sender(storage::Pool& pool, std::string_view company_id) {
  auto name = storage::company_name(pool, company_id);
  if (!name) return core::fail(name.error());
  Sender sender{name->value_or("Mijn bedrijf"), {}};
  add_trimmed_line(sender.lines, "", storage::get_setting(pool, company_id, "company_address"));
  add_trimmed_line(sender.lines, "",
                   storage::get_setting(pool, company_id, "company_postcode_city"));
  add_trimmed_line(sender.lines, "BTW: ", storage::get_setting(pool, company_id, "company_vat"));
  add_trimmed_line(sender.lines, "IBAN: ", storage::get_setting(pool, company_id, "company_iban"));
  add_trimmed_line(sender.lines, "", storage::get_setting(pool, company_id, "company_email"));
  return sender;
}

// The street exactly as stored, then "postcode city" trimmed; blank ones
// left out. The country is not shown.
std::vector<std::string> relation_lines(const std::optional<relations::Relation>& relation) {
  std::vector<std::string> lines;
  if (!relation) return lines;
  if (!core::is_blank(relation->street)) lines.push_back(relation->street);
  // Trimming after the join covers a missing half: an empty postcode with city "Utrecht" gives "
  // Utrecht" and then "Utrecht", and two empty values give nothing.
  const std::string place(core::trim_ws(relation->postal_code + " " + relation->city));
  if (!place.empty()) lines.push_back(place);
  return lines;
}

std::string recipient_name(const PreparedDunning& prepared) {
  return prepared.relation ? prepared.relation->name : prepared.invoice.relation_id;
}

// Empty when the invoice has no due date; build_vexa_letter_data then leaves "vervaldatum" out.
std::string due_date_text(const invoicing::Invoice& invoice) {
  return invoice.due_date ? invoice.due_date->to_string() : std::string();
}

// Whether the text, trimmed, is a plain decimal above zero: exponents and
// other forms do not count as amounts here.
bool reads_above_zero(std::string_view text) {
  const auto trimmed = core::trim_ws(text);
  // The form is checked before parsing, so "1e2" is refused here, while "0.00" passes and is
  // turned down below as zero.
  if (!core::is_plain_decimal(trimmed)) return false;
  const auto value = core::Decimal::parse(trimmed);
  return value && !value->is_zero() && !value->is_negative();
}

core::Result<std::string> render_builtin(storage::Pool& pool, LogoCache& logos,
                                         std::string_view company_id,
                                         const PreparedDunning& prepared, Sender sender) {
  // Loaded before the view is filled, so a failure to read the style ends the call before anything
  // is drawn.
  auto style = load_pdf_style(pool, logos, company_id);
  if (!style) return core::fail(style.error());

  const auto& invoice = prepared.invoice;
  DunningLetterView view;
  view.lang = prepared.lang;
  view.currency = invoice.currency;
  view.company_name = std::move(sender.name);
  view.company_lines = std::move(sender.lines);
  // The day of rendering, not a date kept with the reminder: the same reminder rendered tomorrow
  // carries tomorrow's date.
  view.letter_date = core::today_local().to_string();
  view.relation_name = recipient_name(prepared);
  view.relation_lines = relation_lines(prepared.relation);
  view.subject = prepared.subject;
  view.body = prepared.body;
  view.invoice_number = invoice.number.value_or("");
  view.invoice_date = invoice.issue_date.to_string();
  view.invoice_due_date = due_date_text(invoice);
  view.outstanding = prepared.outstanding;
  // Costs and interest go into the view even when zero; the vexa path instead drops them in
  // build_vexa_letter_data.
  view.costs = prepared.costs.costs;
  view.interest = prepared.costs.interest;
  view.total_due = prepared.total;
  return render_dunning_pdf(view, *style);
}

core::Result<std::string> render_vexa(storage::Pool& pool, const auth::SecretKey& key,
                                      std::string_view company_id, const PreparedDunning& prepared,
                                      Sender sender) {
  const auto& invoice = prepared.invoice;
  // Only the name is moved out of the sender; its lines stay intact for the loop that follows.
  std::string block = std::move(sender.name);
  for (const auto& line : sender.lines) {
    block += '\n';
    block += line;
  }
  const auto lines = relation_lines(prepared.relation);
  // Stays unset when there are no relation lines, so "adres" is omitted. Otherwise "Dorpsstraat 1"
  // and "1234 AB Utrecht" become "Dorpsstraat 1, 1234 AB Utrecht".
  std::optional<std::string> address;
  if (!lines.empty()) {
    address = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) *address += ", " + lines[i];
  }
  // Read again because the sender's lines hold it only trimmed and behind the "IBAN: " prefix,
  // while the data object needs the number alone.
  auto iban = storage::get_setting(pool, company_id, "company_iban");
  const auto costs = prepared.costs;
  const auto data = build_vexa_letter_data({
      .sender = std::move(block),
      .subject = prepared.subject,
      .customer_name = recipient_name(prepared),
      .customer_address = std::move(address),
      .letter_date = core::today_local().to_string(),
      .invoice_number = invoice.number.value_or(""),
      .invoice_date = invoice.issue_date.to_string(),
      .due_date = due_date_text(invoice),
      .iban = std::move(iban),
      .body = prepared.body,
      .outstanding = prepared.outstanding.to_string(),
      .costs = costs.costs.to_string(),
      .interest = costs.interest.to_string(),
      .total = prepared.total.to_string(),
  });
  const auto template_value = load_dunning_vexa_template(pool, company_id);
  const auto engine = vexa_engine_settings(pool, key, company_id);
  return render_vexa_pdf(engine.base_url, engine.api_token, template_value, data);
}

}  // namespace

json::Value build_vexa_letter_data(const VexaLetterFields& fields) {
  json::Value data = json::Value::Object{};
  data.set("onderwerp", fields.subject);
  data.set("klant", fields.customer_name);
  data.set("datum", fields.letter_date);
  data.set("factuurnummer", fields.invoice_number);
  data.set("openstaand", fields.outstanding);
  data.set("totaal", fields.total);
  // Set even when the body yields no blocks, so a template can count on "alineas" being an array.
  json::Value::Array paragraphs;
  for (auto& block : collect_text_blocks(fields.body)) {
    json::Value paragraph = json::Value::Object{};
    paragraph.set("tekst", std::move(block.tekst));
    paragraphs.push_back(std::move(paragraph));
  }
  data.set("alineas", std::move(paragraphs));

  // From here on a key is left out rather than set to an empty text. The sender is trimmed because
  // an empty company name would leave its block starting with a line feed.
  if (!core::is_blank(fields.sender))
    data.set("afzender", std::string(core::trim_ws(fields.sender)));
  if (fields.customer_address && !core::is_blank(*fields.customer_address)) {
    data.set("adres", *fields.customer_address);
  }
  if (!core::is_blank(fields.invoice_date)) data.set("factuurdatum", fields.invoice_date);
  if (!core::is_blank(fields.due_date)) data.set("vervaldatum", fields.due_date);
  if (fields.iban && !core::is_blank(*fields.iban)) data.set("iban", *fields.iban);
  // The trimmed text is only tested; the value set is the text as the caller gave it.
  if (reads_above_zero(fields.costs)) data.set("kosten", fields.costs);
  if (reads_above_zero(fields.interest)) data.set("rente", fields.interest);
  return data;
}

core::Result<std::string> render_dunning_letter(storage::Pool& pool, const auth::SecretKey& key,
                                                LogoCache& logos, std::string_view company_id,
                                                const PreparedDunning& prepared) {
  // Read before the renderer is chosen, as both letters need it: a failed name read ends the call
  // whichever renderer is set.
  auto sender = read_sender(pool, company_id);
  if (!sender) return core::fail(sender.error());
  if (!renders_with_vexa(pool, company_id)) {
    return render_builtin(pool, logos, company_id, prepared, std::move(*sender));
  }
  return render_vexa(pool, key, company_id, prepared, std::move(*sender));
}

}  // namespace brevano::documents
