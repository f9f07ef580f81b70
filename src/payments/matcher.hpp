// Match suggestions: which open documents a received bank payment may
// settle. Each candidate is scored on four signs (its number in the payment
// text, the amount, the payer's IBAN, the payer's name); those that reach
// the threshold come back ranked. The matcher only proposes: it reads
// nothing from storage and changes nothing. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "json/writer.hpp"
#include "payments/statement.hpp"

namespace brevano::payments {

// One open document offered to the matcher.
struct MatchCandidate {
  std::string invoice_id;
  std::string number;  // empty when the document has none
  std::optional<std::string> relation_iban;
  std::optional<std::string> relation_name;
  core::Decimal outstanding;  // what is still open on the document

  friend bool operator==(const MatchCandidate&, const MatchCandidate&) = default;
};

// One proposed document.
struct MatchSuggestion {
  std::string invoice_id;
  std::string number;
  // The points of its reasons, capped at 100; never below the threshold 30.
  std::uint8_t score = 0;
  // Of "invoice_number", "amount_exact" or "amount_close", "iban", "name",
  // those that apply, in that order.
  std::vector<std::string> reasons;

  friend bool operator==(const MatchSuggestion&, const MatchSuggestion&) = default;
};

// The letters and digits of `text` (alphabetic or numeric in the Unicode
// sense, superscript digits included), each in its full upper-case mapping
// (ß becomes SS); everything else dropped.
std::string normalize_reference(std::string_view text);

// The candidates that score 30 or more against the entry, highest score
// first; equal scores keep the candidates' order. Empty for an entry that
// is no credit (amount zero or below). Reads the entry's amount,
// description, structured reference, counterparty IBAN and name only; its
// currency is not compared.
std::vector<MatchSuggestion> suggest_matches(const StatementEntry& entry,
                                             std::span<const MatchCandidate> candidates);

// {"invoice_id":…,"number":…,"reasons":[…],"score":n}.
void write_match_suggestion_json(json::Writer& writer, const MatchSuggestion& suggestion);

}  // namespace brevano::payments
