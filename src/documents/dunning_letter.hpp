// The reminder letter of one prepared reminder: everything the letter says
// (PreparedDunning, filled by the reminder preparation of the API), the data
// object of the letter for the vexa engine, and render_dunning_letter, which
// draws the letter with the built-in layout or through the vexa engine as the
// company's `pdf_renderer` setting chooses.
//
// render_dunning_letter reads the company's name, settings and files afresh
// at every call and writes nothing; it is safe on any thread. The others are
// pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "core/decimal.hpp"
#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "dunning/dunning_costs.hpp"
#include "dunning/dunning_level.hpp"
#include "invoicing/invoice.hpp"
#include "json/value.hpp"
#include "relations/relation.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

// One reminder as it will be previewed, printed or sent. Holds its own
// copies of everything.
struct PreparedDunning {
  invoicing::Invoice invoice;
  // Absent when the invoice's relation is not (or no longer) stored.
  std::optional<relations::Relation> relation;
  // The relation's segment; "zakelijk" without relation.
  std::string segment;
  // The relation's language; nl without relation.
  core::DocLang lang = core::DocLang::Nl;
  dunning::DunningLevel level;
  // Whole days from the due date to today; negative before it.
  std::int64_t days_overdue = 0;
  // Gross total minus payments, exact.
  core::Decimal outstanding;
  dunning::DunningCosts costs;
  // outstanding + costs + interest, not rounded further.
  core::Decimal total;
  // Placeholders filled.
  std::string subject;
  std::string body;
};

// The texts of the letter's data object for the vexa engine, composed by the
// caller (dates "%Y-%m-%d", amounts as plain decimal text).
struct VexaLetterFields {
  // Company name and lines joined by line feeds.
  std::string sender;
  std::string subject;
  std::string customer_name;
  std::optional<std::string> customer_address;
  std::string letter_date;
  std::string invoice_number;
  std::string invoice_date;
  std::string due_date;
  std::optional<std::string> iban;
  std::string body;
  std::string outstanding;
  std::string costs;
  std::string interest;
  std::string total;
};

// The letter's data object: "onderwerp", "klant", "datum", "factuurnummer",
// "openstaand", "totaal" and "alineas" (the body's paragraphs, split at every
// two line feeds) always; "afzender" (trimmed), "adres", "factuurdatum",
// "vervaldatum" and "iban" when not blank; "kosten" and "rente" only when
// their trimmed text reads as a decimal above zero. Never fails.
json::Value build_vexa_letter_data(const VexaLetterFields& fields);

// The letter as PDF bytes. `pdf_renderer` exactly "vexa" renders through the
// engine (its errors, such as Validation "error.vexa.unreachable", come back
// unchanged); any other value draws the built-in letter. A database failure
// while reading the company name or the logo is returned as Storage.
core::Result<std::string> render_dunning_letter(storage::Pool& pool, const auth::SecretKey& key,
                                                std::string_view company_id,
                                                const PreparedDunning& prepared);

}  // namespace brevano::documents
