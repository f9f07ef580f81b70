// The reminder letter of one prepared reminder: everything the letter says
// (dunning::PreparedDunning, filled by the reminder preparation), the data
// object of the letter for the vexa engine, and render_dunning_letter, which
// draws the letter with the built-in layout or through the vexa engine as the
// company's `pdf_renderer` setting chooses.
//
// render_dunning_letter reads the company's name, settings and files afresh
// at every call, the logo through the caller's LogoCache, and writes
// nothing; it is safe on any thread. The others are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "core/decimal.hpp"
#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "documents/logo_cache.hpp"
#include "dunning/dunning_reminder.hpp"
#include "invoicing/invoice.hpp"
#include "json/value.hpp"
#include "relations/relation.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

using dunning::PreparedDunning;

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
                                                LogoCache& logos, std::string_view company_id,
                                                const PreparedDunning& prepared);

}  // namespace brevano::documents
