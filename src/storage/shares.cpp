/*
 * Stores share links and finds them from two sides: by company and invoice for whoever manages the
 * document, by token for whoever opens the link. Both lookups apply the same expiry test in SQL,
 * so an expired link looks the same as none, although its row stays until it is replaced or
 * deleted.
 */
#include "storage/shares.hpp"

#include "core/clock.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

Result<std::optional<LiveShare>> find_live_share(Pool& pool, std::string_view company_id,
                                                 std::string_view invoice_id,
                                                 std::chrono::system_clock::time_point now) {
  // The NULL test is needed because NULL > ?3 is not true in SQL, which would drop the links that
  // never expire.
  return pool.fetch_optional(
      "SELECT token, expires_at FROM document_shares WHERE company_id = ?1 AND invoice_id = ?2 "
      "AND (expires_at IS NULL OR expires_at > ?3)",
      [](Row& row) {
        return LiveShare{row.text("token"), row.optional_text("expires_at")};
      },
      company_id, invoice_id, core::rfc3339_utc(now));
}

Result<void> put_share(Pool& pool, std::string_view token, std::string_view company_id,
                       std::string_view invoice_id,
                       std::chrono::system_clock::time_point created_at,
                       const std::optional<std::string>& expires_at) {
  // REPLACE deletes the rows that clash on a unique key and inserts the new one in a single
  // statement, so no reader sees the document between two links.
  auto done = pool.execute(
      "INSERT OR REPLACE INTO document_shares (token, company_id, invoice_id, created_at, "
      "expires_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      token, company_id, invoice_id, core::rfc3339_utc(created_at), expires_at);
  if (!done) return fail(done.error());
  return {};
}

Result<std::optional<SharedDocument>> find_share_by_token(
    Pool& pool, std::string_view token, std::chrono::system_clock::time_point now) {
  // The company is a result here, not a condition: the token alone decides which company's
  // document is opened.
  return pool.fetch_optional(
      "SELECT company_id, invoice_id FROM document_shares WHERE token = ?1 AND (expires_at IS "
      "NULL OR expires_at > ?2)",
      [](Row& row) {
        return SharedDocument{row.text("company_id"), row.text("invoice_id")};
      },
      token, core::rfc3339_utc(now));
}

Result<void> delete_shares(Pool& pool, std::string_view company_id, std::string_view invoice_id) {
  // There is no expiry test, so expired rows go as well.
  auto done = pool.execute("DELETE FROM document_shares WHERE company_id = ?1 AND invoice_id = ?2",
                           company_id, invoice_id);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace brevano::storage
