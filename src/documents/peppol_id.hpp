// Peppol participant identifiers: the address under which a party is found
// on the Peppol network, a scheme of the electronic-address scheme list and
// an identifier, written "scheme:identifier". A party is addressed by its VAT
// number under its country's scheme, else by its Dutch chamber-of-commerce
// number. The UBL's endpoints and the recipient of the Peppol sending are
// made here, so that both name the same participant.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevano::documents {

struct PeppolId {
  std::string scheme;
  std::string id;
};

// A VAT number as receivers read it: its ASCII letters and digits, in upper
// case ("nl 0012.34567 b01" is NL001234567B01). Empty when it has none.
std::string normalised_vat_number(std::string_view vat);

// The participant of a party with the VAT number `vat` and the
// chamber-of-commerce number `commerce_nr`:
// - a VAT number with letters or digits: normalised_vat_number of it, under
//   the scheme of the country its two-letter prefix names, in the form that
//   scheme takes (see the table in peppol_id.cpp), when the prefix is a
//   listed country and a digit follows it; otherwise under the Dutch VAT
//   scheme "9944" as it is;
// - else (none, blank, or punctuation only) the digits of a
//   chamber-of-commerce number that has any, under "0106";
// - else none.
std::optional<PeppolId> peppol_participant(const std::optional<std::string>& vat,
                                           const std::optional<std::string>& commerce_nr);

// "scheme:identifier".
std::string peppol_id_text(const PeppolId& participant);

}  // namespace brevano::documents
