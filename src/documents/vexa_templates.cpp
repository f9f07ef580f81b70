/*
 * Assembles template JSON by joining texts and then parses it. A template is kMetaHead, a quoted
 * title and one of two rests; the document rest also has three markers, filled from a small table
 * per document kind, while the reminder rest is used as it stands. The parsing functions read
 * exactly what their text counterparts return. Titles and marker texts go in without JSON
 * escaping, so they must hold no quotation mark, backslash or control character.
 */
#include "documents/vexa_templates.hpp"

#include <string_view>

namespace brevano::documents {

namespace {

// The "meta" member of every template up to its title. The schema hash is
// the digest the engine's profile "core" version 1 expects; the engine
// refuses templates whose hash differs, so it is one value for all four.
constexpr std::string_view kMetaHead =
    R"({"meta":{"vexa_version":"1.0","profile":{"id":"core","version":1,
"schema_hash":{"alg":"sha-256","value":[245,25,87,247,144,217,20,82,37,10,106,158,222,39,10,223,
87,248,148,98,31,57,198,208,213,211,219,157,185,111,235,186]}},"source_locale":"nl-NL",
"created":"2026-01-01T00:00:00Z","author":{"subject":"Brevano"},"confidentiality":"open","title":)";

// The document template after its title; @TITLE@, @LABEL@ and @OPEN@ are
// the three texts that differ per kind.
constexpr std::string_view kDocumentRest = R"(},
"schema":{"fields":{
"factuurnummer":{"type":"text","min_length":1},
"klant":{"type":"text","min_length":1},
"adres":{"type":"text"},
"datum":{"type":"date"},
"vervaldatum":{"type":"date"},
"iban":{"type":"text"},
"status":{"type":"enum","values":["open","betaald"]},
"betaaldatum":{"type":"date"},
"subtotaal":{"type":"money","currency":"EUR"},
"btw":{"type":"money","currency":"EUR"},
"totaal":{"type":"money","currency":"EUR"},
"regels":{"type":"list","min_items":1,"of":{"type":"record","fields":{
"omschrijving":{"type":"text"},
"aantal":{"type":"decimal","min":"0"},
"stukprijs":{"type":"money","currency":"EUR"},
"bedrag":{"type":"money","currency":"EUR"}},
"required":["omschrijving","aantal","stukprijs","bedrag"]}},
"opmerking":{"type":"text"}},
"required":["factuurnummer","klant","datum","status","subtotaal","btw","totaal","regels"],
"constraints":[{"kind":"require-when","field":"status","equals":"betaald","require":["betaaldatum"]}]},
"body":[
{"node":"block","type":"heading","id":"titel","children":[{"node":"text","text":"@TITLE@"}]},
{"node":"block","type":"block","children":[{"node":"text","text":"@LABEL@"},
{"node":"var","field":"factuurnummer"},{"node":"text","text":" · datum "},{"node":"var","field":"datum"}]},
{"node":"block","type":"block","children":[{"node":"text","text":"Beste "},
{"node":"var","field":"klant"},{"node":"text","text":","}]},
{"node":"if","cond":{"op":"present","field":"adres"},"then":[
{"node":"block","type":"block","children":[{"node":"var","field":"adres"}]}]},
{"node":"block","type":"block","children":[
{"node":"text","text":"Hierbij de specificatie van de geleverde producten en diensten:"}]},
{"node":"block","type":"table","children":[
{"node":"block","type":"table.row","children":[
{"node":"block","type":"table.cell","attrs":{"role":"header"},"children":[{"node":"text","text":"Omschrijving"}]},
{"node":"block","type":"table.cell","attrs":{"role":"header"},"children":[{"node":"text","text":"Aantal"}]},
{"node":"block","type":"table.cell","attrs":{"role":"header"},"children":[{"node":"text","text":"Stukprijs"}]},
{"node":"block","type":"table.cell","attrs":{"role":"header"},"children":[{"node":"text","text":"Bedrag"}]}]},
{"node":"repeat","item":"r","over":"regels","body":[
{"node":"block","type":"table.row","children":[
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"r.omschrijving"}]},
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"r.aantal"}]},
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"r.stukprijs"}]},
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"r.bedrag"}]}]}]}]},
{"node":"block","type":"block","children":[{"node":"text","text":"Subtotaal: "},{"node":"var","field":"subtotaal"}]},
{"node":"block","type":"block","children":[{"node":"text","text":"Btw: "},{"node":"var","field":"btw"}]},
{"node":"block","type":"block","children":[{"node":"text","text":"Totaal te voldoen: "},{"node":"var","field":"totaal"}]},
{"node":"if","cond":{"op":"present","field":"vervaldatum"},"then":[
{"node":"block","type":"block","children":[{"node":"text","text":"Wij ontvangen het bedrag graag vóór "},
{"node":"var","field":"vervaldatum"},{"node":"text","text":"."}]}]},
{"node":"if","cond":{"op":"present","field":"iban"},"then":[
{"node":"block","type":"block","children":[{"node":"text","text":"Betaling op rekeningnummer "},
{"node":"var","field":"iban"},{"node":"text","text":"."}]}]},
{"node":"if","cond":{"op":"eq","field":"status","value":"betaald"},"then":[
{"node":"block","type":"block","children":[{"node":"text","text":"Dit bedrag is voldaan op "},
{"node":"var","field":"betaaldatum"},{"node":"text","text":". U hoeft niets meer te doen."}]}],
"else":[{"node":"block","type":"block","children":[{"node":"text","text":"@OPEN@"}]}]},
{"node":"if","cond":{"op":"present","field":"opmerking"},"then":[
{"node":"block","type":"block","children":[{"node":"var","field":"opmerking"}]}]}]})";

// The reminder-letter template after its title, starting with the brace that closes meta. It has
// no markers: the heading comes from the field onderwerp and the letter's paragraphs from alineas,
// one block per record. The fields afzender, adres, kosten, rente and iban are not required, so
// each is printed inside a "present" test; a new optional field in the body needs the same. Line
// breaks here fall between JSON tokens, never inside a string, where JSON does not allow them. A
// closing parenthesis followed by a quotation mark would end the literal.
constexpr std::string_view kDunningRest = R"(},
"schema":{"fields":{
"afzender":{"type":"text"},
"onderwerp":{"type":"text","min_length":1},
"klant":{"type":"text","min_length":1},
"adres":{"type":"text"},
"datum":{"type":"date"},
"factuurnummer":{"type":"text","min_length":1},
"factuurdatum":{"type":"date"},
"vervaldatum":{"type":"date"},
"iban":{"type":"text"},
"openstaand":{"type":"money","currency":"EUR"},
"kosten":{"type":"money","currency":"EUR"},
"rente":{"type":"money","currency":"EUR"},
"totaal":{"type":"money","currency":"EUR"},
"alineas":{"type":"list","min_items":1,"of":{"type":"record","fields":{
"tekst":{"type":"text"}},"required":["tekst"]}}},
"required":["onderwerp","klant","datum","factuurnummer","openstaand","totaal","alineas"],
"constraints":[]},
"body":[
{"node":"if","cond":{"op":"present","field":"afzender"},"then":[
{"node":"block","type":"block","children":[{"node":"var","field":"afzender"}]}]},
{"node":"block","type":"block","children":[{"node":"text","text":"Datum: "},{"node":"var","field":"datum"}]},
{"node":"block","type":"block","children":[{"node":"text","text":"Aan: "},{"node":"var","field":"klant"}]},
{"node":"if","cond":{"op":"present","field":"adres"},"then":[
{"node":"block","type":"block","children":[{"node":"var","field":"adres"}]}]},
{"node":"block","type":"heading","id":"onderwerp","children":[{"node":"var","field":"onderwerp"}]},
{"node":"repeat","item":"a","over":"alineas","body":[
{"node":"block","type":"block","children":[{"node":"var","field":"a.tekst"}]}]},
{"node":"block","type":"table","children":[
{"node":"block","type":"table.row","children":[
{"node":"block","type":"table.cell","attrs":{"role":"header"},"children":[{"node":"text","text":"Omschrijving"}]},
{"node":"block","type":"table.cell","attrs":{"role":"header"},"children":[{"node":"text","text":"Bedrag"}]}]},
{"node":"block","type":"table.row","children":[
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"text","text":"Factuur "},
{"node":"var","field":"factuurnummer"}]},
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"openstaand"}]}]},
{"node":"if","cond":{"op":"present","field":"kosten"},"then":[
{"node":"block","type":"table.row","children":[
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"text","text":"Incassokosten"}]},
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"kosten"}]}]}]},
{"node":"if","cond":{"op":"present","field":"rente"},"then":[
{"node":"block","type":"table.row","children":[
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"text","text":"Rente"}]},
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"rente"}]}]}]},
{"node":"block","type":"table.row","children":[
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"text","text":"Te voldoen"}]},
{"node":"block","type":"table.cell","attrs":{"role":"data"},"children":[{"node":"var","field":"totaal"}]}]}]},
{"node":"if","cond":{"op":"present","field":"iban"},"then":[
{"node":"block","type":"block","children":[{"node":"text","text":"Betaling op rekeningnummer "},
{"node":"var","field":"iban"},{"node":"text","text":" onder vermelding van het factuurnummer."}]}]}]})";

// Replaces the marker from left to right, in place. The search goes on behind the inserted value,
// so a value that contains the marker is not expanded again. The marker must not be empty: it
// would be found again after each insertion and the loop would not end.
void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (auto at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

// kMetaHead stops right after the title's colon and both rests begin with the brace that closes
// meta, so neither part is valid JSON alone. The title Factuur gives "title":"Factuur"}, and then
// the schema.
std::string with_title(std::string_view title, std::string_view rest) {
  std::string text(kMetaHead);
  text += '"';
  text += title;
  text += '"';
  text += rest;
  return text;
}

// The texts that fill the markers of kDocumentRest. The views point at string literals, which live
// as long as the program, so a returned copy stays valid.
struct DocumentTexts {
  // Used twice: as the title in meta and, through @TITLE@, as the heading on the page.
  std::string_view title;
  // Ends in a space because the number follows in the same block: with the number 12 it prints
  // "Factuurnummer 12".
  std::string_view number_label;
  // Printed by the else branch of the status test, so for a status other than "betaald";
  // vexa_document_data writes "open", which leads here.
  std::string_view open_text;
};

// An order shares the texts of a quote, so its built-in document is titled Offerte, although a
// company's own templates for the two have separate asset names.
DocumentTexts texts_of(invoicing::DocKind kind) {
  switch (kind) {
    case invoicing::DocKind::Quote:
    case invoicing::DocKind::Order:
      return {"Offerte", "Offertenummer ", "Deze offerte staat open."};
    case invoicing::DocKind::CreditNote:
      return {"Creditnota", "Creditnotanummer ", "Deze creditnota staat open."};
    case invoicing::DocKind::Invoice:
      break;
  }
  return {"Factuur", "Factuurnummer ", "Deze factuur staat nog open."};
}

// Moves the parsed tree out to the caller. The default value is returned only for a text that does
// not parse, and the caller gets no other sign of that.
json::Value parse_builtin(const std::string& text) {
  auto value = json::parse(text);
  // The texts above are fixed and always parse; a test holds them to it.
  return value ? std::move(*value) : json::Value();
}

}  // namespace

std::string builtin_vexa_template_text(invoicing::DocKind kind) {
  const auto texts = texts_of(kind);
  auto text = with_title(texts.title, kDocumentRest);
  // No inserted text contains another marker, so the three calls may run in any order. A marker
  // renamed in the template but not here would be printed on the document as it stands.
  replace_all(text, "@TITLE@", texts.title);
  replace_all(text, "@LABEL@", texts.number_label);
  replace_all(text, "@OPEN@", texts.open_text);
  return text;
}

// The word Aanmaning goes only into the meta title; the heading of the letter itself is the
// subject from the data.
std::string builtin_dunning_template_text() {
  return with_title("Aanmaning", kDunningRest);
}

// Parses afresh on each call, so a change to one result does not reach a later one.
json::Value builtin_vexa_template(invoicing::DocKind kind) {
  return parse_builtin(builtin_vexa_template_text(kind));
}

// Takes no kind, since one text serves all reminder letters.
json::Value builtin_dunning_template() {
  return parse_builtin(builtin_dunning_template_text());
}

}  // namespace brevano::documents
