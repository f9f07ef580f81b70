// The calls to the Kastrel bookkeeping service: the booking exchange and the
// connection test. The service lives at a company's setting `ledger_url`;
// the setting `ledger_api_token` (stored encrypted, read through the secret
// cipher) goes out as "Authorization: Bearer <token>" when it holds more
// than white space, trimmed, and is never logged.
//
// Each call builds its own HTTP client through src/net (http and https only,
// no redirects, TLS verified) and is bounded by LedgerLimits, so a service
// that hangs cannot hold a request for ever; a call that runs out of time
// counts as one that got no answer. The calls wait for the service, so the
// server runs them on its peer lane. Safe on any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "connect/ledger_contract.hpp"
#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::connect {

// The logger name of the ledger's warning lines.
inline constexpr std::string_view kLedgerLogTarget = "brevano_api::ledger";

struct LedgerLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
};

// Where a company's service is and its token in clear.
struct LedgerAccess {
  std::string url;    // as stored
  std::string token;  // as revealed, not trimmed
};

// The settings `ledger_url` and `ledger_api_token`, each with the fallback
// to the company `default`. A URL that is empty or only white space is
// Validation "error.ledger.unreachable" (the token is then not read).
core::Result<LedgerAccess> ledger_access(storage::Pool& pool, const auth::SecretKey& key,
                                         std::string_view company_id);

// POSTs the document to the URL (trailing "/" removed) +
// "/api/v1/sales-invoices/book". The service's BookResult, or Validation:
// "error.ledger.unreachable" when no answer came, with the WARN line
// "Kastrel onbereikbaar (<url>): <client error>"; "error.ledger.failed"
// for a status outside 200..299, with the WARN line
// "Kastrel /sales-invoices/book gaf <code> <phrase>: <answer text>";
// "error.ledger.failed:<description>" for a 2xx body that is no BookResult.
core::Result<BookResult> post_booking(const LedgerAccess& access, const LedgerDocument& document,
                                      const LedgerLimits& limits = {});

// GETs the URL (trailing "/" removed) + "/api/v1/health". Nothing when the
// service answers 2xx; every other outcome is Validation
// "error.ledger.unreachable", and nothing is logged.
core::Result<void> test_ledger_connection(const LedgerAccess& access,
                                          const LedgerLimits& limits = {});

}  // namespace brevano::connect
