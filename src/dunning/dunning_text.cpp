/*
 * Produces the wording of a reminder in two separate steps. resolve_dunning_text starts from the
 * built-in text of the language and lays the company's stored parts over it; its result still
 * holds the {names}. fill_placeholders then puts the values in, and has to run second because
 * neither function calls the other. The built-in texts use the same Dutch names in all four
 * languages, so one map of values serves them all.
 */
#include "dunning/dunning_text.hpp"

#include "core/text.hpp"

namespace brevano::dunning {

namespace {

struct BuiltIn {
  // Ends in an open parenthesis, which default_dunning_texts closes after the level name. A prefix
  // without it would leave a stray ")" in the subject.
  std::string_view subject_prefix;
  std::string_view body;
};

// {kosten_zin} follows the full stop after {openstaand} directly: the caller's
// sentence brings its own leading space, or nothing when there are no costs.
constexpr BuiltIn kNl{
    "Herinnering: factuur {factuurnummer} (",
    "Beste {klant},\n\nUit onze administratie blijkt dat factuur {factuurnummer} van "
    "{factuurdatum}, met vervaldatum {vervaldatum}, nog openstaat. Het openstaande bedrag is "
    "{openstaand}.{kosten_zin}\n\nWij verzoeken u vriendelijk {totaal} over te maken op onze "
    "rekening. Mocht uw betaling en dit bericht elkaar gekruist hebben, dan kunt u deze als niet "
    "verzonden beschouwen.\n\nMet vriendelijke groet"};

constexpr BuiltIn kEn{
    "Reminder: invoice {factuurnummer} (",
    "Dear {klant},\n\nOur records show that invoice {factuurnummer} of {factuurdatum}, due on "
    "{vervaldatum}, is still open. The outstanding amount is {openstaand}.{kosten_zin}\n\nPlease "
    "transfer {totaal} to our account. If your payment and this message have crossed, please "
    "disregard it.\n\nKind regards"};

constexpr BuiltIn kDe{
    "Erinnerung: Rechnung {factuurnummer} (",
    "Sehr geehrte/r {klant},\n\nunsere Unterlagen zeigen, dass die Rechnung {factuurnummer} vom "
    "{factuurdatum}, f\u00e4llig am {vervaldatum}, noch offen ist. Der offene Betrag betr\u00e4gt "
    "{openstaand}.{kosten_zin}\n\nBitte \u00fcberweisen Sie {totaal} auf unser Konto. Sollte sich "
    "Ihre Zahlung mit dieser Nachricht \u00fcberschnitten haben, betrachten Sie sie als "
    "gegenstandslos.\n\nMit freundlichen Gr\u00fc\u00dfen"};

constexpr BuiltIn kFr{
    "Rappel : facture {factuurnummer} (",
    "Madame, Monsieur {klant},\n\nSelon nos informations, la facture {factuurnummer} du "
    "{factuurdatum}, \u00e9chue le {vervaldatum}, reste impay\u00e9e. Le montant d\u00fb est de "
    "{openstaand}.{kosten_zin}\n\nNous vous prions de bien vouloir virer {totaal} sur notre "
    "compte. Si votre paiement a crois\u00e9 ce courrier, veuillez ne pas en tenir "
    "compte.\n\nCordialement"};

const BuiltIn& built_in(core::DocLang lang) {
  switch (lang) {
    case core::DocLang::Nl:
      return kNl;
    case core::DocLang::En:
      return kEn;
    case core::DocLang::De:
      return kDe;
    case core::DocLang::Fr:
      return kFr;
  }
  // Reached only by a value that is none of the enumerators. Standing after the switch instead of
  // under a default label, it lets compilers still warn when a new language has no case.
  return kNl;
}

}  // namespace

// For English and the level name "Second" the subject becomes "Reminder: invoice {factuurnummer}
// (Second)". The 1 added to the reserved size is for the closing parenthesis.
ReminderText default_dunning_texts(core::DocLang lang, std::string_view level_name) {
  const BuiltIn& text = built_in(lang);
  std::string subject;
  subject.reserve(text.subject_prefix.size() + level_name.size() + 1);
  subject.append(text.subject_prefix).append(level_name).append(")");
  return {std::move(subject), std::string(text.body)};
}

ReminderText resolve_dunning_text(const std::optional<DunningText>& stored, core::DocLang lang,
                                  std::string_view level_name) {
  // Subject and body are chosen independently: a stored subject with a blank body goes out above
  // the built-in body.
  ReminderText result = default_dunning_texts(lang, level_name);
  if (!stored) return result;
  // Stored parts are used exactly as stored, untrimmed.
  if (!core::is_blank(stored->subject)) result.subject = stored->subject;
  if (!core::is_blank(stored->body)) result.body = stored->body;
  return result;
}

std::string fill_placeholders(std::string_view text,
                              const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      // Steps back to the unclosed brace, so that the copy after the loop writes it and all that
      // follows it.
      pos = open;
      break;
    }
    // The name is taken exactly; it may itself hold a "{".
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // The map's std::less<> allows a lookup by string_view without building a string. In "{a {b}"
    // the name is "a {b"; if that is unknown, the whole run is copied and the inner {b} is not
    // tried, as the scan resumes after the "}".
    if (auto found = values.find(name); found != values.end()) {
      out.append(found->second);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace brevano::dunning
