// The booking contract with the Kastrel bookkeeping service: the booking
// request document built from a finalised invoice and its customer
// (`LedgerDocument`), its JSON text, and the service's answer (`BookResult`)
// with its decoder.
//
// The document is sent as compact JSON with every key present in the order
// of the records below (not sorted), an absent value written as null.
// Amounts are the exact decimal texts of the document's totals, dates
// "%Y-%m-%d". Plain values and pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/manifest.hpp"
#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "json/error.hpp"
#include "relations/relation.hpp"

namespace brevano::connect {

// The contract version a booking document follows, the same one our
// discovery manifest announces.
inline constexpr ContractVersion kLedgerContract{1, 0};

struct LedgerAddress {
  std::optional<std::string> line1;
  std::optional<std::string> line2;  // never set
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  friend bool operator==(const LedgerAddress&, const LedgerAddress&) = default;
};

// The customer. Without a relation only `name` is set (to the document's
// relation id); with one, `address` is always an object.
struct LedgerParty {
  std::optional<std::string> external_id;
  std::string name;
  std::optional<std::string> vat_number;
  std::optional<LedgerAddress> address;
  std::optional<std::string> email;
  std::optional<std::string> country;
  friend bool operator==(const LedgerParty&, const LedgerParty&) = default;
};

// One document line, text lines included; quantity and unit price as stored.
struct LedgerLine {
  std::string description;
  std::string quantity;
  std::optional<std::string> unit;
  std::string unit_price;
  invoicing::VatTreatment vat = invoicing::VatTreatment::Standard;
  std::optional<std::string> revenue_hint;  // never set
  friend bool operator==(const LedgerLine&, const LedgerLine&) = default;
};

struct LedgerTotals {
  core::Decimal net;
  core::Decimal vat;
  core::Decimal gross;
  friend bool operator==(const LedgerTotals&, const LedgerTotals&) = default;
};

struct LedgerDocument {
  ContractVersion contract = kLedgerContract;
  std::string source = "brevano";
  std::string external_id;     // the document's id
  std::string invoice_number;  // empty when the document has no number
  core::Date issue_date;
  std::optional<core::Date> due_date;
  std::string currency;
  LedgerParty customer;
  std::vector<LedgerLine> lines;
  LedgerTotals totals;
  std::optional<std::string> notes;
  std::optional<std::string> reference;
  friend bool operator==(const LedgerDocument&, const LedgerDocument&) = default;
};

// The booking document of `document` for its relation, if it still exists.
// Values tested for white space are sent as stored, not trimmed. The only
// failure is the Validation of a document whose lines cannot be totalled.
core::Result<LedgerDocument> ledger_booking_payload(
    const invoicing::Invoice& document, const std::optional<relations::Relation>& relation);

// Compact JSON, keys in record order, every key present.
std::string ledger_document_json(const LedgerDocument& document);

// The service's answer to a booking. All three keys are required; others
// are ignored. The array form of the three values reads the same.
struct BookResult {
  std::string booking_ref;
  std::string document_number;
  bool already_booked = false;
  friend bool operator==(const BookResult&, const BookResult&) = default;
};

// Reads a whole answer body; only white space may follow the value. A
// failure carries the reader's message and position.
json::Expected<BookResult> decode_book_result(std::string_view body);

}  // namespace brevano::connect
