// The VAT-number check against the EU VIES service: splitting a relation's
// VAT number into country code and number, the address of the look-up, and
// the reading of the service's answer. The call itself is the API's. Pure
// functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevano::relations {

struct VatNumber {
  // Two upper-case ASCII letters.
  std::string country;
  // At least one character, upper-cased.
  std::string number;

  friend bool operator==(const VatNumber&, const VatNumber&) = default;
};

// White space and full stops dropped; then two ASCII letters (the country
// code) and at least one character more (the number), both upper-cased.
// None for anything else: a number without its letter prefix is not
// completed from the relation's country.
std::optional<VatNumber> split_vat_number(std::string_view text);

// "/ms/<country>/vat/<number>", the look-up below the base address, the two
// parts percent-encoded as path segments.
std::string vies_check_path(const VatNumber& vat);

struct VatCheck {
  VatNumber vat;
  bool valid = false;
  std::optional<std::string> name;
  std::optional<std::string> address;

  friend bool operator==(const VatCheck&, const VatCheck&) = default;
};

// The verdict in the service's JSON answer, or none when `body` is not JSON.
// Valid when the member `valid` or `isValid` is the JSON value true (the
// public service answers `isValid`; a text "true" does not count). `name`
// and `address` are taken trimmed when they are texts other than blank and
// "---". An answer that is no object is not valid and names nothing.
std::optional<VatCheck> read_vies_answer(const VatNumber& vat, std::string_view body);

// The check as the API answers it: {"address","country","name","number",
// "valid"}, absent texts as null.
std::string vat_check_json(const VatCheck& check);

}  // namespace brevano::relations
