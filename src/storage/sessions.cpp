/*
 * Stores and finds sessions under the hash of their token, so a caller first passes the token
 * through token_hash_hex and gives the digest to the other functions. Expiry is a text comparison,
 * which works only because insert_session and session_user both format times with rfc3339_utc.
 */
#include "storage/sessions.hpp"

#include "core/clock.hpp"
#include "core/hash.hpp"

namespace brevano::storage {

using core::Result;

SessionDigest token_hash_hex(std::string_view token) {
  return SessionDigest(core::sha256_hex(token));
}

Result<void> insert_session(Pool& pool, const SessionDigest& digest, std::string_view user_id,
                            std::chrono::system_clock::time_point expires_at) {
  return as_void(pool.execute(
      "INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, ?2, ?3, 1)",
      digest.hex(), user_id, core::rfc3339_utc(expires_at)));
}

Result<std::optional<std::string>> session_user(Pool& pool, const SessionDigest& digest,
                                                std::chrono::system_clock::time_point now) {
  // An unknown, expired or unverified session and an inactive or deleted user all give an empty
  // result, not an error. A session expiring exactly at `now` has already ended.
  return pool.fetch_optional(
      "SELECT s.user_id FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.id = ?1 AND "
      "s.expires_at > ?2 AND u.active = 1 AND s.verified = 1",
      [](Row& row) { return row.text("user_id"); }, digest.hex(), core::rfc3339_utc(now));
}

Result<void> delete_session(Pool& pool, const SessionDigest& digest) {
  return as_void(pool.execute("DELETE FROM sessions WHERE id = ?1", digest.hex()));
}

}  // namespace brevano::storage
