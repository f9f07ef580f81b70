/*
 * Scores each open document against one incoming payment and ranks those that reach the threshold.
 * The payment's texts are normalised once, before the loop; each candidate's number, IBAN and name
 * are then brought to the same form and compared, every sign that holds adding its points and its
 * reason together. Nothing is kept between calls.
 */
#include "payments/matcher.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/text.hpp"

namespace brevano::payments {

namespace {

using core::Decimal;

// An exact amount (30) gets there alone, and so do IBAN and name together (20 + 10); a close
// amount with the name (18 + 10 = 28) does not.
constexpr int kThreshold = 30;
constexpr int kCap = 100;

bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The bound is inclusive: 100.00 against 100.02 is close, against 100.03 not. A difference that
// cannot be computed counts as not close.
bool within_two_cents(const Decimal& a, const Decimal& b) {
  static const Decimal kTwoCents = *Decimal::parse("0.02");
  const auto difference = a.checked_sub(b);
  return difference && difference->abs() <= kTwoCents;
}

}  // namespace

std::string normalize_reference(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool ascii = true;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
        kept.push_back(c);
      } else if (c >= 'a' && c <= 'z') {
        kept.push_back(static_cast<char>(c - 'a' + 'A'));
      }
      ++at;
      continue;
    }
    const auto [code_point, length] = core::next_code_point(text, at);
    // A malformed byte reads as U+FFFD, a symbol: dropped.
    if (is_alphanumeric(code_point)) {
      kept.append(text.substr(at, length));
      // Kept ASCII letters are upper case already, so only a kept character beyond ASCII calls for
      // the Unicode mapping at the end.
      ascii = false;
    }
    at += length;
  }
  // Upper-casing in the root locale depends on no context, so the kept
  // characters map alike one by one or together.
  return ascii ? kept : core::unicode_upper(kept);
}

std::vector<MatchSuggestion> suggest_matches(const StatementEntry& entry,
                                             std::span<const MatchCandidate> candidates) {
  std::vector<MatchSuggestion> suggestions;
  if (entry.amount <= Decimal()) return suggestions;

  // The description and the structured reference join without a separator,
  // so a number may match across the join.
  std::string payment_text = normalize_reference(entry.description);
  if (entry.structured_ref) payment_text += normalize_reference(*entry.structured_ref);
  std::optional<std::string> entry_iban;
  if (entry.counterparty_iban) entry_iban = normalize_reference(*entry.counterparty_iban);
  std::optional<std::string> entry_name;
  if (entry.counterparty_name) entry_name = core::unicode_lower(*entry.counterparty_name);

  for (const auto& candidate : candidates) {
    int score = 0;
    std::vector<std::string> reasons;
    const auto add = [&](int points, std::string_view reason) {
      score += points;
      reasons.emplace_back(reason);
    };

    const auto number = normalize_reference(candidate.number);
    // An empty number would be found in every text, hence the check. "2024-001" is sought as
    // "2024001", so it matches a payment text reading "inv 2024 001".
    if (!number.empty() && payment_text.find(number) != std::string::npos) {
      add(60, "invoice_number");
    }
    if (candidate.outstanding == entry.amount) {
      add(30, "amount_exact");
    } else if (within_two_cents(candidate.outstanding, entry.amount)) {
      add(18, "amount_close");
    }
    if (candidate.relation_iban && entry_iban) {
      const auto iban = normalize_reference(*candidate.relation_iban);
      // Both sides are normalised, so spacing and case do not matter; two IBANs that normalise to
      // nothing do not count as equal.
      if (!iban.empty() && iban == *entry_iban) add(20, "iban");
    }
    if (candidate.relation_name && entry_name) {
      const auto name = core::unicode_lower(core::trim_ws(*candidate.relation_name));
      // The minimum is in bytes of the lower-cased name and also keeps an empty name from matching
      // every payer.
      if (name.size() >= 3 && entry_name->find(name) != std::string::npos) add(10, "name");
    }

    if (score < kThreshold) continue;
    suggestions.push_back({candidate.invoice_id, candidate.number,
                           static_cast<std::uint8_t>(std::min(score, kCap)), std::move(reasons)});
  }
  // Capped scores are compared: sums of 110 and 120 both rank as 100 and stay in candidate order.
  std::stable_sort(
      suggestions.begin(), suggestions.end(),
      [](const MatchSuggestion& a, const MatchSuggestion& b) { return a.score > b.score; });
  return suggestions;
}

void write_match_suggestion_json(json::Writer& w, const MatchSuggestion& suggestion) {
  w.begin_object();
  w.key("invoice_id");
  w.string(suggestion.invoice_id);
  w.key("number");
  w.string(suggestion.number);
  w.key("reasons");
  w.begin_array();
  for (const auto& reason : suggestion.reasons) w.string(reason);
  w.end_array();
  w.key("score");
  w.integer(suggestion.score);
  w.end_object();
}

}  // namespace brevano::payments
