/*
 * Turns an invoice and its customer into the JSON text of a booking, and reads the answer back.
 * ledger_booking_payload does the part that can fail, the totals, and copies the rest into a
 * LedgerDocument. ledger_document_json then writes that document without looking at the invoice
 * again, with write_party and write_line for the nested objects. decode_book_result relies on the
 * Record specialisation, which tells the JSON reader which member each key fills.
 */
#include "connect/ledger_contract.hpp"

#include <tuple>
#include <utility>

#include "core/text.hpp"
#include "invoicing/totals.hpp"
#include "json/decode.hpp"
#include "json/writer.hpp"

namespace brevano::json {

// The specialisation has to be declared before decode_book_result uses json::decode with this
// type, so it stands ahead of the code that needs it.
template <>
struct Record<connect::BookResult> {
  using R = connect::BookResult;
  static constexpr std::string_view name = "BookResult";
  static inline const auto fields = std::tuple{
      required("booking_ref", &R::booking_ref),
      required("document_number", &R::document_number),
      required("already_booked", &R::already_booked),
  };
};

}  // namespace brevano::json

namespace brevano::connect {

namespace {

// The stored text when it holds more than white space.
std::optional<std::string> unless_blank(std::string_view text) {
  // The text is tested but returned whole: " A1 " keeps its spaces, while "  " becomes nullopt and
  // ends up as null in the JSON.
  if (core::is_blank(text)) return std::nullopt;
  return std::string(text);
}
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  // The cast to string_view picks the overload above. A plain std::string converts equally well to
  // either parameter type, so the call would be ambiguous; the casts in party_of are there for the
  // same reason.
  return text ? unless_blank(std::string_view(*text)) : std::nullopt;
}

LedgerParty party_of(const invoicing::Invoice& document,
                     const std::optional<relations::Relation>& relation) {
  // The name is not optional in the contract, so the relation id takes its place when the relation
  // is gone; the other members stay empty and are written as null.
  if (!relation) {
    LedgerParty party;
    party.name = document.relation_id;
    return party;
  }
  // The address is filled in even when all its parts are blank, which gives an object with four
  // null members and not a null address.
  return LedgerParty{
      .external_id = relation->id,
      .name = relation->name,
      .vat_number = unless_blank(relation->tax_ident),
      .address =
          LedgerAddress{
              .line1 = unless_blank(std::string_view(relation->street)),
              .line2 = std::nullopt,
              .postal_code = unless_blank(std::string_view(relation->postal_code)),
              .city = unless_blank(std::string_view(relation->city)),
          },
      .email = unless_blank(relation->email),
      .country = unless_blank(std::string_view(relation->country)),
  };
}

void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  // The key goes out before the value is tested, which is what keeps it present for an absent
  // value.
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

void write_party(json::Writer& w, const LedgerParty& party) {
  // AsWritten keeps the order of the calls below as the order of the keys, so moving a call
  // changes the text that is sent.
  w.begin_object(json::KeyOrder::AsWritten);
  optional_string(w, "external_id", party.external_id);
  w.key("name");
  w.string(party.name);
  optional_string(w, "vat_number", party.vat_number);
  w.key("address");
  if (const auto& address = party.address) {
    w.begin_object(json::KeyOrder::AsWritten);
    optional_string(w, "line1", address->line1);
    optional_string(w, "line2", address->line2);
    optional_string(w, "postal_code", address->postal_code);
    optional_string(w, "city", address->city);
    w.end_object();
  } else {
    w.null();
  }
  optional_string(w, "email", party.email);
  optional_string(w, "country", party.country);
  w.end_object();
}

void write_line(json::Writer& w, const LedgerLine& line) {
  w.begin_object(json::KeyOrder::AsWritten);
  w.key("description");
  w.string(line.description);
  w.key("quantity");
  // Quantity and unit price are written as JSON strings, so "1.50" keeps its last zero.
  w.string(line.quantity);
  optional_string(w, "unit", line.unit);
  w.key("unit_price");
  w.string(line.unit_price);
  w.key("vat");
  w.string(invoicing::to_text(line.vat));
  optional_string(w, "revenue_hint", line.revenue_hint);
  w.end_object();
}

}  // namespace

core::Result<LedgerDocument> ledger_booking_payload(
    const invoicing::Invoice& document, const std::optional<relations::Relation>& relation) {
  // Totalling comes first, so a document that cannot be totalled fails before anything is copied.
  auto totals = invoicing::invoice_totals(document);
  if (!totals) return core::fail(totals.error());

  // The contract and source members are not assigned below; they keep their defaults, written as
  // "1.0" and "brevano".
  LedgerDocument out;
  out.external_id = document.id;
  out.invoice_number = document.number.value_or("");
  out.issue_date = document.issue_date;
  out.due_date = document.due_date;
  out.currency = document.currency;
  out.customer = party_of(document, relation);
  out.lines.reserve(document.lines.size());
  for (const auto& line : document.lines) {
    out.lines.push_back(LedgerLine{
        .description = line.description,
        .quantity = line.quantity,
        .unit = line.unit,
        .unit_price = line.unit_price,
        .vat = line.vat,
        .revenue_hint = std::nullopt,
    });
  }
  // The values are matched by position, and the three members share one type, so a swapped pair
  // would still compile.
  out.totals = {totals->net, totals->vat, totals->gross};
  out.notes = document.notes;
  out.reference = document.reference;
  return out;
}

std::string ledger_document_json(const LedgerDocument& document) {
  std::string out;
  json::Writer w(out);
  w.begin_object(json::KeyOrder::AsWritten);
  w.key("contract");
  w.string(document.contract.to_text());
  w.key("source");
  w.string(document.source);
  w.key("external_id");
  w.string(document.external_id);
  w.key("invoice_number");
  w.string(document.invoice_number);
  w.key("issue_date");
  w.string(document.issue_date.to_string());
  w.key("due_date");
  // Written out here because optional_string takes text, not a date.
  if (document.due_date) {
    w.string(document.due_date->to_string());
  } else {
    w.null();
  }
  w.key("currency");
  w.string(document.currency);
  w.key("customer");
  write_party(w, document.customer);
  w.key("lines");
  w.begin_array();
  for (const auto& line : document.lines) write_line(w, line);
  w.end_array();
  w.key("totals");
  w.begin_object(json::KeyOrder::AsWritten);
  w.key("net");
  w.string(document.totals.net.to_string());
  w.key("vat");
  w.string(document.totals.vat.to_string());
  w.key("gross");
  w.string(document.totals.gross.to_string());
  w.end_object();
  optional_string(w, "notes", document.notes);
  optional_string(w, "reference", document.reference);
  w.end_object();
  return out;
}

json::Expected<BookResult> decode_book_result(std::string_view body) {
  return json::decode<BookResult>(body, json::EndMode::OnlyWhiteSpace);
}

}  // namespace brevano::connect
