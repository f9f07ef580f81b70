#include "payments/mt940.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/money_bound.hpp"
#include "core/text.hpp"

namespace brevano::payments {

namespace {

using core::Date;
using core::Decimal;

struct Field {
  std::string_view tag;
  // The rest of the first line, then each continuation line after one LF.
  std::string value;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The byte offsets of the first `n` characters of `text` (fewer when the
// text is shorter), so that tags and counts go by characters, not bytes.
std::size_t char_offsets(std::string_view text, std::size_t n, std::size_t* offsets) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < n && at < text.size()) {
    offsets[count++] = at;
    at += core::next_code_point(text, at).second;
  }
  return count;
}

// A line that opens a field: ":" first, longer than three characters, a
// digit second, and a ":" fourth (tag of two) or fifth (tag of three).
bool opens_field(std::string_view line, std::string_view& tag, std::string_view& value) {
  if (line.size() < 4 || line[0] != ':' || !is_digit(line[1])) return false;
  std::size_t at[6];
  const std::size_t count = char_offsets(line, 6, at);
  if (count < 4) return false;
  if (line[at[3]] == ':') {
    tag = line.substr(1, at[3] - 1);
    value = line.substr(at[3] + 1);
    return true;
  }
  if (count >= 5 && line[at[4]] == ':') {
    tag = line.substr(1, at[4] - 1);
    value = line.substr(at[4] + 1);
    return true;
  }
  return false;
}

std::vector<Field> read_fields(std::string_view text) {
  std::vector<Field> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;

    std::string_view tag;
    std::string_view value;
    if (opens_field(line, tag, value)) {
      fields.push_back({tag, std::string(value)});
    } else if (!fields.empty()) {
      fields.back().value.push_back('\n');
      fields.back().value.append(line);
    }
  }
  return fields;
}

int two_digits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

struct StatementLine {
  Date booked_on;
  Decimal amount;
};

// A :61: value: value date YYMMDD, an optional entry date MMDD, the
// debit/credit mark, an optional funds code and the amount; the rest is not
// read. nullopt for a line that breaks any rule.
std::optional<StatementLine> read_statement_line(std::string_view value) {
  std::size_t at[8];
  if (char_offsets(value, 7, at) < 7) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    if (!is_digit(value[i])) return std::nullopt;
  }
  // No century window: 99 is 2099.
  const auto value_date =
      Date::from_ymd(2000 + two_digits(value, 0), static_cast<unsigned>(two_digits(value, 2)),
                     static_cast<unsigned>(two_digits(value, 4)));
  if (!value_date) return std::nullopt;
  Date booked_on = *value_date;
  std::string_view rest = value.substr(6);

  if (char_offsets(rest, 4, at) == 4 && is_digit(rest[0])) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!is_digit(rest[i])) return std::nullopt;
    }
    if (rest.size() == 4) return std::nullopt;
    // In the value date's year; an impossible day leaves the value date.
    if (const auto entry_date =
            Date::from_ymd(value_date->year(), static_cast<unsigned>(two_digits(rest, 0)),
                           static_cast<unsigned>(two_digits(rest, 2)))) {
      booked_on = *entry_date;
    }
    rest.remove_prefix(4);
  }

  bool debit = false;
  if (rest.starts_with("RC")) {
    debit = true;
    rest.remove_prefix(2);
  } else if (rest.starts_with("RD")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with('C')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with('D')) {
    debit = true;
    rest.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && is_ascii_letter(rest[0])) rest.remove_prefix(1);  // funds code

  std::string digits;
  for (const char c : rest) {
    if (is_digit(c) || c == '.') {
      digits.push_back(c);
    } else if (c == ',') {
      digits.push_back('.');
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  // A line whose amount the books could not take is left out like one that
  // does not read.
  auto amount = Decimal::parse(digits);
  if (!amount || !core::within_money_bound(*amount)) return std::nullopt;
  return StatementLine{booked_on, debit ? -*amount : *amount};
}

// One to six capital letters A-Z.
bool is_key(std::string_view piece) {
  if (piece.empty() || piece.size() > 6) return false;
  for (const char c : piece) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

bool is_not_provided(std::string_view text) {
  return core::to_ascii_upper(text) == "NOTPROVIDED";
}

std::optional<std::string> present(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

StatementEntry entry_without_information(const std::optional<std::string>& account,
                                         const StatementLine& line) {
  StatementEntry entry;
  entry.booked_on = line.booked_on;
  entry.amount = line.amount;
  entry.bank_ref = synthetic_reference(account, line.booked_on, line.amount, "");
  return entry;
}

// The entry of a statement line with its :86: value. A structured value
// ("/KEY/value/KEY/value...", after leading white space) is read into
// subfields; a later key replaces an earlier one. Continuation lines are
// glued without a separator for the subfields, with a space for a plain
// description.
StatementEntry entry_with_information(const std::optional<std::string>& account,
                                      const StatementLine& line, std::string_view information) {
  std::string joined;
  joined.reserve(information.size());
  for (const char c : information) {
    if (c != '\n') joined.push_back(c);
  }

  std::optional<std::string> remi, name, iban, eref;
  if (core::trim_ws(joined).starts_with('/')) {
    std::vector<std::string_view> pieces;
    std::string_view rest = joined;
    for (;;) {
      const auto slash = rest.find('/');
      pieces.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    std::size_t i = 0;
    while (i + 1 < pieces.size()) {
      if (!is_key(pieces[i])) {
        ++i;
        continue;
      }
      std::string value(core::trim_ws(pieces[i + 1]));
      if (pieces[i] == "REMI") {
        remi = std::move(value);
      } else if (pieces[i] == "NAME") {
        name = std::move(value);
      } else if (pieces[i] == "IBAN") {
        iban = std::move(value);
      } else if (pieces[i] == "EREF") {
        eref = std::move(value);
      }
      i += 2;
    }
  }

  StatementEntry entry;
  entry.booked_on = line.booked_on;
  entry.amount = line.amount;
  if (remi) {
    entry.description = std::move(*remi);
  } else {
    std::string spaced(information);
    for (char& c : spaced) {
      if (c == '\n') c = ' ';
    }
    entry.description = std::string(core::trim_ws(spaced));
  }
  entry.counterparty_name = present(std::move(name));
  entry.counterparty_iban = present(std::move(iban));
  if (eref && !eref->empty() && !is_not_provided(*eref)) entry.structured_ref = std::move(eref);
  entry.bank_ref = synthetic_reference(account, line.booked_on, line.amount, entry.description);
  return entry;
}

}  // namespace

core::Result<ParsedStatement> parse_mt940(std::string_view text) {
  const auto fields = read_fields(text);
  bool has_line = false;
  for (const auto& field : fields) has_line = has_line || field.tag.starts_with("61");
  if (!has_line) return core::fail(core::DomainError::validation(std::string(kMalformed)));

  ParsedStatement statement;
  for (const auto& field : fields) {
    if (field.tag != "25") continue;
    const auto account = core::trim_ws(field.value);
    if (!account.empty()) statement.account_iban = std::string(account);
    break;
  }

  // The last statement line read whose entry is not emitted yet: its :86:
  // may follow after other fields, and a second :86: is not its.
  std::optional<StatementLine> pending;
  for (const auto& field : fields) {
    if (field.tag.starts_with("61")) {
      if (pending)
        statement.entries.push_back(entry_without_information(statement.account_iban, *pending));
      pending = read_statement_line(field.value);
    } else if (field.tag == "86" && pending) {
      statement.entries.push_back(
          entry_with_information(statement.account_iban, *pending, field.value));
      pending.reset();
    }
  }
  if (pending)
    statement.entries.push_back(entry_without_information(statement.account_iban, *pending));
  return statement;
}

}  // namespace brevano::payments
