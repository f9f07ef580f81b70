/*
 * Splits a query text into decoded pairs and reads whole-text integers for the fields of a query
 * record. The split at `&` and `=` comes before the decoding, so an escaped `%26` or `%3D` stays
 * inside its key or value. Both integer readers handle the sign themselves and share one digit
 * loop, which gets its limit and its overflow message from them.
 */
#include "json/query.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brevano::json {

namespace {

// Replaces ill-formed UTF-8 with U+FFFD, one per maximal ill-formed part.
std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto c = core::decode_utf8(bytes, at);
    if (c.valid) {
      out.append(bytes.substr(at, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // The loop relies on a length of at least 1 for ill-formed parts too; with 0 it would not end.
    at += c.length;
  }
  return out;
}

}  // namespace

std::string form_decode(std::string_view text) {
  // "+" is a space unless it came from "%2B", so it is replaced first.
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return repair_utf8(core::percent_decode(spaced));
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // With `<=`, a query that ends in `&` gets one more round with an empty piece, which is skipped.
  // After the last piece `start` becomes size + 1 and ends the loop.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::string_view query_of_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  return target.substr(q + 1);
}

namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// The digits after the sign as a magnitude; false with the failure text.
bool magnitude(std::string_view digits, std::uint64_t limit, std::uint64_t& out,
               std::string& failure, const char* overflow) {
  if (digits.empty()) {
    failure = kInvalidDigit;  // a sign alone
    return false;
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      failure = kInvalidDigit;
      return false;
    }
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + d > limit without computing the product, which could wrap. With limit
    // 9223372036854775807 and value 922337203685477580, d = 7 passes and d = 8 fails.
    if (value > (limit - d) / 10) {
      failure = overflow;
      return false;
    }
    value = value * 10 + d;
  }
  out = value;
  return true;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_query_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(kEmpty);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  std::string failure;
  if (!magnitude(text, negative ? kMax + 1 : kMax, value, failure,
                 negative ? kTooSmall : kTooLarge)) {
    return std::unexpected(std::move(failure));
  }
  if (!negative) return static_cast<std::int64_t>(value);
  // The magnitude 2^63 does not fit in int64_t, so it is mapped to the minimum before the cast and
  // negation below.
  if (value == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(value);
}

std::expected<std::uint64_t, std::string> parse_query_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(kEmpty);
  // A `-` is left in place, so `-1` fails in the digit loop as an invalid digit.
  if (text[0] == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  std::string failure;
  if (!magnitude(text, std::numeric_limits<std::uint64_t>::max(), value, failure, kTooLarge)) {
    return std::unexpected(std::move(failure));
  }
  return value;
}

}  // namespace brevano::json
