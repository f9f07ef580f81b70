// The matcher: the four signs with their points, the threshold of 30, the
// cap of 100 and the stable ranking, and the normalisation of references.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "payments/matcher.hpp"

namespace brevano::payments {
namespace {

// The text must be a valid decimal: the parse result is dereferenced without a check, so this
// helper suits literals only.
core::Decimal dec(std::string_view text) {
  return *core::Decimal::parse(text);
}

// The cases pin what survives. Spaces, hyphens, dots, slashes and the en dash go, while ½ and ²
// stay along with letters and digits. Upper-casing is the full mapping, so ß becomes SS and the
// text may grow; ĸ comes through unchanged.
TEST(NormalizeReferenceTest, KeepsLettersAndDigitsUpperCased) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-0001", "20240001"},
      {"nl91 abna 0417.1643/00", "NL91ABNA0417164300"},
      {"Straße ½ x²", "STRASSE½X²"},
      {"Ünïcödé–ĸ", "ÜNÏCÖDÉĸ"},
      {"\xFF--\xC3", ""},  // malformed bytes are dropped
      {" -/. ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_reference(in), out) << in;
}

// Builds an entry from only the fields a case needs. With the defaults the description is empty
// and the three optionals are absent, so just the amount can earn points. A negative amount makes
// it a debit, as the test of debits below uses.
StatementEntry credit(std::string_view amount, std::string description = "",
                      std::optional<std::string> reference = std::nullopt,
                      std::optional<std::string> iban = std::nullopt,
                      std::optional<std::string> name = std::nullopt) {
  StatementEntry entry;
  entry.amount = dec(amount);
  entry.description = std::move(description);
  entry.structured_ref = std::move(reference);
  entry.counterparty_iban = std::move(iban);
  entry.counterparty_name = std::move(name);
  return entry;
}

// The id is the number with a prefix, so the two always differ and a suggestion that mixed them up
// would fail the checks on invoice_id and number.
MatchCandidate candidate(std::string number, std::string_view outstanding,
                         std::optional<std::string> iban = std::nullopt,
                         std::optional<std::string> name = std::nullopt) {
  return {"id-" + number, number, std::move(iban), std::move(name), dec(outstanding)};
}

// One entry set against one candidate, with the reasons and score expected of that pair.
struct SignCase {
  std::string name;
  StatementEntry entry;
  MatchCandidate candidate;
  // Empty reasons: no suggestion.
  std::vector<std::string> reasons;
  // Not compared when reasons is empty, because the loop then only checks that nothing was
  // suggested.
  int score = 0;
};

// The expected scores fit 60 points for the number, 30 for an exact amount, 18 for a close one, 20
// for the IBAN and 10 for the name. Close plus IBAN gives 38 and passes, close plus name gives 28
// and is dropped, and IBAN plus name gives exactly 30 and is kept. All four signs add up to 120,
// or 108 with a close amount, and both come back as 100.
TEST(SuggestMatchesTest, SignsThresholdAndCap) {
  // Fills the reference or IBAN position when a case needs to set a later argument of credit.
  const std::optional<std::string> none;
  const std::vector<SignCase> cases = {
      {"number in the description",
       credit("5", "payment invoice 2024 0001"),
       candidate("2024-0001", "100"),
       {"invoice_number"},
       60},
      {"number run on into a further digit",
       credit("5", "INV202400017"),
       candidate("2024-0001", "100"),
       {"invoice_number"},
       60},
      {"number across description and reference",
       credit("5", "inv 2024", "-0001"),
       candidate("2024-0001", "100"),
       {"invoice_number"},
       60},
      {"number of separators only", credit("5", "--"), candidate("--", "100"), {}, 0},
      {"exact amount alone reaches the threshold",
       credit("100"),
       candidate("X", "100.00"),
       {"amount_exact"},
       30},
      {"close below",
       credit("99.98", "", none, "NL01", "x"),
       candidate("X", "100.00", "NL01"),
       {"amount_close", "iban"},
       38},
      {"close above",
       credit("100.02", "", none, "NL01"),
       candidate("X", "100.00", "NL01"),
       {"amount_close", "iban"},
       38},
      {"three cents is not close",
       credit("99.97", "", none, "NL01", "Jansen"),
       candidate("X", "100.00", "NL01", "Jansen"),
       {"iban", "name"},
       30},
      {"close and name stay below",
       credit("99.99", "", none, none, "Jansen"),
       candidate("X", "100.00", none, "Jansen"),
       {},
       0},
      {"iban written differently",
       credit("1", "", none, "NL91ABNA0417164300", "J. JANSEN BV"),
       candidate("X", "500", "nl91 abna 0417 1643 00", "  Jansen  "),
       {"iban", "name"},
       30},
      {"iban of spaces never matches",
       credit("1", "", none, "", "Jansen"),
       candidate("X", "500", "   ", "Jansen"),
       {},
       0},
      {"two-letter name never matches",
       credit("100", "", none, none, "AB Holding"),
       candidate("X", "100", none, "AB"),
       {"amount_exact"},
       30},
      {"longer relation name never matches",
       credit("100", "", none, none, "Jan"),
       candidate("X", "100", none, "Jansen"),
       {"amount_exact"},
       30},
      {"full upper case mapping on the name",
       credit("100", "", none, none, "STRASSE GmbH"),
       candidate("X", "100", none, "Straße"),
       {"amount_exact"},
       30},
      {"every sign, capped",
       credit("121.00", "Factuur 2024-0007", none, "NL01", "Jansen BV"),
       candidate("2024-0007", "121", "NL01", "jansen"),
       {"invoice_number", "amount_exact", "iban", "name"},
       100},
      {"every sign with a close amount, capped",
       credit("121.01", "Factuur 2024-0007", none, "NL01", "Jansen BV"),
       candidate("2024-0007", "121", "NL01", "jansen"),
       {"invoice_number", "amount_close", "iban", "name"},
       100},
      {"currency is not compared",
       [] {
         // credit has no currency parameter, so the entry is changed inside a lambda that is
         // called on the spot. The expected 30 points are those of the same amount in the default
         // currency.
         auto e = credit("100.00");
         e.currency = "USD";
         return e;
       }(),
       candidate("X", "100"),
       {"amount_exact"},
       30},
  };
  for (const auto& c : cases) {
    // A list of one, so the result holds either no suggestion or exactly one.
    const std::vector<MatchCandidate> candidates{c.candidate};
    const auto suggestions = suggest_matches(c.entry, candidates);
    if (c.reasons.empty()) {
      EXPECT_TRUE(suggestions.empty()) << c.name;
      continue;
    }
    // Has to stop the test on failure, since the lines below index the first suggestion.
    ASSERT_EQ(suggestions.size(), 1u) << c.name;
    // Compares the order too: number first, then the amount, the IBAN and the name.
    EXPECT_EQ(suggestions[0].reasons, c.reasons) << c.name;
    EXPECT_EQ(suggestions[0].score, c.score) << c.name;
    EXPECT_EQ(suggestions[0].invoice_id, c.candidate.invoice_id);
    EXPECT_EQ(suggestions[0].number, c.candidate.number);
  }
}

TEST(SuggestMatchesTest, DebitsAndZeroGetNothing) {
  // The number stands in both descriptions and 50 mirrors the debit of -50.00. A positive entry
  // with this text would earn at least the 60 points of the number, so the empty results come from
  // the sign of the amount alone.
  const std::vector<MatchCandidate> candidates{candidate("2024-0001", "50")};
  EXPECT_TRUE(suggest_matches(credit("-50.00", "2024-0001"), candidates).empty());
  EXPECT_TRUE(suggest_matches(credit("0.00", "2024-0001"), candidates).empty());
}

TEST(SuggestMatchesTest, RanksByScoreKeepingTheOrderOfTies) {
  // The three candidates at 30 points are spread among the others, with higher scores between C-3
  // and E-5. Sorting must therefore move entries past them and still leave A-1, C-3 and E-5 in
  // their input order.
  const std::vector<MatchCandidate> candidates{
      candidate("A-1", "100"),          // 30
      candidate("B-2", "7"),            // nothing
      candidate("C-3", "100"),          // 30
      candidate("2024-0009", "100"),    // 90
      candidate("D-4", "100", "NL01"),  // 50
      candidate("E-5", "100"),          // 30
  };
  // The IBAN is what lifts D-4 from 30 to 50 points; the other candidates carry none.
  const auto suggestions =
      suggest_matches(credit("100", "invoice 2024-0009", std::nullopt, "NL01"), candidates);
  std::vector<std::string> order;
  for (const auto& s : suggestions) order.push_back(s.number);
  EXPECT_EQ(order, (std::vector<std::string>{"2024-0009", "D-4", "A-1", "C-3", "E-5"}));
}

TEST(SuggestMatchesTest, WrittenWithSortedKeys) {
  std::string out;
  json::Writer w(out);
  // Only the object's keys are sorted. The reasons keep the order they were given in, with
  // invoice_number ahead of amount_exact.
  write_match_suggestion_json(w, {"abc", "2024-0001", 90, {"invoice_number", "amount_exact"}});
  EXPECT_EQ(
      out,
      R"({"invoice_id":"abc","number":"2024-0001","reasons":["invoice_number","amount_exact"],"score":90})");
}

}  // namespace
}  // namespace brevano::payments
