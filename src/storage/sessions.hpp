// The sessions of signed-in users (`sessions`, shared by all companies). A
// session token itself is never stored: a row is keyed by the token's
// SHA-256 digest, which only token_hash_hex makes, so no caller can hand a
// raw token to the table by mistake. Times are taken as time points and
// stored in the one RFC 3339 UTC form (core/clock.hpp), in which the
// statements compare them as text. Safe on any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// The digest under which a session token is stored: 64 lower-case hex digits.
class SessionDigest {
 public:
  const std::string& hex() const { return hex_; }
  friend bool operator==(const SessionDigest&, const SessionDigest&) = default;

 private:
  friend SessionDigest token_hash_hex(std::string_view token);
  explicit SessionDigest(std::string hex) : hex_(std::move(hex)) {}
  std::string hex_;
};

// SHA-256 of the token's bytes exactly as given (nothing trimmed, case kept).
SessionDigest token_hash_hex(std::string_view token);

// Stores a verified session; a digest that exists already is a failure.
core::Result<void> insert_session(Pool& pool, const SessionDigest& digest, std::string_view user_id,
                                  std::chrono::system_clock::time_point expires_at);

// The user of a live session: expiring after `now`, verified, and of a user
// that exists and is active. A deactivated user's sessions stop at once.
core::Result<std::optional<std::string>> session_user(Pool& pool, const SessionDigest& digest,
                                                      std::chrono::system_clock::time_point now);

// Ends a session; none is no failure.
core::Result<void> delete_session(Pool& pool, const SessionDigest& digest);

}  // namespace brevano::storage
