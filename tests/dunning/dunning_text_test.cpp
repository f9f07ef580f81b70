/*
 * Follows the wording of a reminder from its source to the filled text. A stored row is looked up
 * by company, level and segment, its blank parts are replaced by the built-in text of the document
 * language, and placeholders in braces are then substituted. Each stage is tested on its own, the
 * lookup against an in-memory repository. Placeholder names stay Dutch in all four languages, so
 * one set of values serves them all.
 */
#include "dunning/dunning_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "dunning/dunning_service.hpp"

namespace brevano::dunning {
namespace {

using core::DocLang;
using Values = std::map<std::string, std::string, std::less<>>;

// Subject and body are compared in full, so any change to the built-in wording, its line breaks or
// its placeholders has to be made here as well.
TEST(DefaultDunningTexts, ByteForByte) {
  struct Case {
    DocLang lang;
    std::string_view subject;
    std::string_view body;
    std::size_t body_bytes;
  };
  const Case cases[] = {
      {DocLang::Nl, "Herinnering: factuur {factuurnummer} (Aanmaning)",
       "Beste {klant},\n\nUit onze administratie blijkt dat factuur {factuurnummer} van "
       "{factuurdatum}, met vervaldatum {vervaldatum}, nog openstaat. Het openstaande bedrag is "
       "{openstaand}.{kosten_zin}\n\nWij verzoeken u vriendelijk {totaal} over te maken op onze "
       "rekening. Mocht uw betaling en dit bericht elkaar gekruist hebben, dan kunt u deze als "
       "niet verzonden beschouwen.\n\nMet vriendelijke groet",
       389},
      {DocLang::En, "Reminder: invoice {factuurnummer} (Aanmaning)",
       "Dear {klant},\n\nOur records show that invoice {factuurnummer} of {factuurdatum}, due on "
       "{vervaldatum}, is still open. The outstanding amount is {openstaand}.{kosten_zin}\n\n"
       "Please transfer {totaal} to our account. If your payment and this message have crossed, "
       "please disregard it.\n\nKind regards",
       292},
      {DocLang::De, "Erinnerung: Rechnung {factuurnummer} (Aanmaning)",
       "Sehr geehrte/r {klant},\n\nunsere Unterlagen zeigen, dass die Rechnung {factuurnummer} "
       "vom {factuurdatum}, fällig am {vervaldatum}, noch offen ist. Der offene Betrag beträgt "
       "{openstaand}.{kosten_zin}\n\nBitte überweisen Sie {totaal} auf unser Konto. Sollte sich "
       "Ihre Zahlung mit dieser Nachricht überschnitten haben, betrachten Sie sie als "
       "gegenstandslos.\n\nMit freundlichen Grüßen",
       382},
      {DocLang::Fr, "Rappel : facture {factuurnummer} (Aanmaning)",
       "Madame, Monsieur {klant},\n\nSelon nos informations, la facture {factuurnummer} du "
       "{factuurdatum}, échue le {vervaldatum}, reste impayée. Le montant dû est de "
       "{openstaand}.{kosten_zin}\n\nNous vous prions de bien vouloir virer {totaal} sur notre "
       "compte. Si votre paiement a croisé ce courrier, veuillez ne pas en tenir "
       "compte.\n\nCordialement",
       340},
  };
  for (const Case& c : cases) {
    const ReminderText text = default_dunning_texts(c.lang, "Aanmaning");
    EXPECT_EQ(text.subject, c.subject);
    EXPECT_EQ(text.body, c.body);
    // size() counts bytes, not characters: in UTF-8 the "ä" of "fällig" takes two. The separate
    // number also catches a change of encoding made to both copies of the text at once.
    EXPECT_EQ(text.body.size(), c.body_bytes) << to_text(c.lang);
  }
  // An empty level name leaves its parentheses in place.
  EXPECT_EQ(default_dunning_texts(DocLang::En, "").subject, "Reminder: invoice {factuurnummer} ()");
  // The level name is inserted as is, never filled later.
  EXPECT_EQ(default_dunning_texts(DocLang::Nl, "{klant}").subject,
            "Herinnering: factuur {factuurnummer} ({klant})");
}

TEST(ResolveDunningText, StoredPartsWinWhereNotBlank) {
  const ReminderText built_in = default_dunning_texts(DocLang::En, "Aanmaning");
  // Builds a stored row in which only subject and body vary between the cases.
  const auto stored = [](std::string subject, std::string body) {
    return std::optional<DunningText>{DunningText{"default", 2, "*", subject, body}};
  };
  struct Case {
    const char* name;
    std::optional<DunningText> text;
    std::string subject;
    std::string body;
  };
  // Blank means empty or whitespace only, and it is judged for subject and body separately, so a
  // row may override just one of them. A part that is used keeps its own spaces: " Let op " is not
  // trimmed.
  const Case cases[] = {
      {"nothing stored", std::nullopt, built_in.subject, built_in.body},
      {"both blank", stored("   ", "\n\t"), built_in.subject, built_in.body},
      {"subject only", stored(" Let op ", ""), " Let op ", built_in.body},
      {"body only", stored("", "Hallo {klant}\n"), built_in.subject, "Hallo {klant}\n"},
      {"both", stored("S", "B"), "S", "B"},
  };
  for (const Case& c : cases) {
    const ReminderText text = resolve_dunning_text(c.text, DocLang::En, "Aanmaning");
    EXPECT_EQ(text.subject, c.subject) << c.name;
    EXPECT_EQ(text.body, c.body) << c.name;
  }
}

TEST(FillPlaceholders, OnePassLeftToRight) {
  // The value contains its own placeholder. Inserted text must not be scanned again, otherwise
  // this would never finish, and a customer name could pull in other values.
  const Values klant{{"klant", "Jansen {klant}"}};
  struct Case {
    std::string_view input;
    Values values;
    std::string_view output;
  };
  // A name runs from an opening brace to the first closing one and must match a key exactly,
  // including case and spaces. In "{{klant}}" the name is therefore "{klant", which is unknown,
  // and the text is copied unchanged rather than searched again from the second brace. An unknown
  // name stays visible in the output, as does a brace that is never closed. "{}" is looked up as
  // the empty name, so it is filled only when that key exists.
  const Case cases[] = {
      {"Beste {klant}, {klant}!", {{"klant", "Piet"}}, "Beste Piet, Piet!"},
      {"{factuurnummer} voor {klant}", {{"klant", "Piet"}}, "{factuurnummer} voor Piet"},
      {"{{klant}}", {{"klant", "Piet"}}, "{{klant}}"},
      {"a {klant", {{"klant", "Piet"}}, "a {klant"},
      {"{klant} en {open", {{"klant", "Piet"}}, "Piet en {open"},
      {"leeg {} blijft", {{"klant", "Piet"}}, "leeg {} blijft"},
      {"leeg {} gevuld", {{"", "X"}}, "leeg X gevuld"},
      {"waarde {klant}.", klant, "waarde Jansen {klant}."},
      {"{ klant}", {{"klant", "Piet"}}, "{ klant}"},
      {"{Klant}", {{"klant", "Piet"}}, "{Klant}"},
      {"geen", {}, "geen"},
      {"", {{"klant", "Piet"}}, ""},
      {"}{klant}{", {{"klant", "Piet"}}, "}Piet{"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_placeholders(c.input, c.values), c.output) << c.input;
  }
}

// Texts and levels in memory, keyed like the store.
class FakeDunningRepository : public DunningRepository {
 public:
  // The key is company, level ordinal and segment, the same three fields that upsert_text takes
  // from the row.
  std::map<std::tuple<std::string, std::int64_t, std::string>, DunningText> texts;
  // Set directly by a test and returned for whichever company is asked.
  std::vector<DunningLevel> levels;

  core::Result<std::vector<DunningLevel>> list_levels(std::string_view) override { return levels; }
  // This and the other stubs that ignore their arguments report plain success and leave both
  // members untouched.
  core::Result<std::string> upsert_level(const DunningLevel& level) override { return level.id; }
  core::Result<void> delete_level(std::string_view, std::string_view) override { return {}; }
  core::Result<std::string> next_level_id(std::string_view) override { return std::string("0001"); }
  core::Result<std::string> insert_log(const DunningLogEntry& entry) override { return entry.id; }
  core::Result<std::optional<std::int64_t>> last_level_sent(std::string_view,
                                                            std::string_view) override {
    // Success holding an empty optional: no level has been sent yet, which is different from a
    // failed query.
    return std::optional<std::int64_t>{};
  }
  core::Result<std::vector<DunningText>> list_texts(std::string_view) override {
    return std::vector<DunningText>{};
  }
  core::Result<std::optional<DunningText>> get_text(std::string_view company_id,
                                                    std::int64_t ordinal,
                                                    std::string_view segment) override {
    // The map owns its strings, so the views are copied into a temporary key. A missing row is a
    // successful empty result, which lets the caller go on to another segment.
    auto it = texts.find({std::string(company_id), ordinal, std::string(segment)});
    if (it == texts.end()) return std::optional<DunningText>{};
    return it->second;
  }
  core::Result<void> upsert_text(const DunningText& text) override {
    // Inserts the row or overwrites the one with the same key.
    texts[{text.company_id, text.level_ordinal, text.segment}] = text;
    return {};
  }
  core::Result<void> delete_text(std::string_view, std::int64_t, std::string_view) override {
    return {};
  }
};

TEST(FindDunningText, SegmentRowThenStarRow) {
  FakeDunningRepository repo;
  const DunningText star{"default", 2, "*", "Voor iedereen", "Body"};
  const DunningText blank_particulier{"default", 2, "particulier", "", ""};
  ASSERT_TRUE(repo.upsert_text(star));
  ASSERT_TRUE(repo.upsert_text(blank_particulier));

  auto zakelijk = find_dunning_text(repo, "default", 2, "zakelijk");
  // Two layers are checked before the double dereference: the call succeeded, and a row was found.
  ASSERT_TRUE(zakelijk && *zakelijk);
  // No row exists for "zakelijk", so the lookup falls back to the "*" row of the same company and
  // level.
  EXPECT_EQ(**zakelijk, star);

  // A blank row of the segment itself wins over "*" and so gives the
  // built-in text.
  auto particulier = find_dunning_text(repo, "default", 2, "particulier");
  ASSERT_TRUE(particulier && *particulier);
  EXPECT_EQ(**particulier, blank_particulier);
  // The lookup does not look at content; only this later step turns the blank row into the
  // built-in text. A segment can thus opt out of the "*" wording.
  EXPECT_EQ(resolve_dunning_text(*particulier, DocLang::Nl, "Aanmaning"),
            default_dunning_texts(DocLang::Nl, "Aanmaning"));

  // The fallback to "*" stays within one level and one company. With level 3 or company "adm-1"
  // the call succeeds but finds nothing, even though level 2 of "default" has a "*" row.
  auto other_level = find_dunning_text(repo, "default", 3, "zakelijk");
  ASSERT_TRUE(other_level);
  EXPECT_FALSE(*other_level);
  auto other_company = find_dunning_text(repo, "adm-1", 2, "zakelijk");
  ASSERT_TRUE(other_company);
  EXPECT_FALSE(*other_company);

  repo.levels = default_dunning_levels("default");
  auto levels = list_dunning_levels(repo, "default");
  ASSERT_TRUE(levels);
  // The stored levels come back unchanged and in the same order.
  EXPECT_EQ(*levels, repo.levels);
}

}  // namespace
}  // namespace brevano::dunning
