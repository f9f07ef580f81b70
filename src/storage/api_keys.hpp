// API keys of the integration API (`api_keys`). Only the Argon2 hash of a
// key's secret is stored; the secret is shown once when the key is made. A
// presented key carries its id but not its company, so authentication finds
// the key by its id alone and answers the company it belongs to. Safe on any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// One key of a company's key list; neither hash nor company.
struct ApiKeyInfo {
  std::string id;
  std::string name;
  std::string prefix;
  std::string created_at;
  std::optional<std::string> last_used_at;
  bool revoked = false;

  friend bool operator==(const ApiKeyInfo&, const ApiKeyInfo&) = default;
};

// A new, unrevoked key; a repeated (company, id) is a failure.
core::Result<void> insert_api_key(Pool& pool, std::string_view key_id, std::string_view company_id,
                                  std::string_view name, std::string_view hash,
                                  std::string_view prefix,
                                  std::chrono::system_clock::time_point created_at);

// Every key of the company, revoked ones included, newest first.
core::Result<std::vector<ApiKeyInfo>> list_api_keys(Pool& pool, std::string_view company_id);
// The rows of the key-list statement, one ApiKeyInfo per row in row order.
core::Result<std::vector<ApiKeyInfo>> api_keys_from_rows(Statement& rows);

// Revokes the key; the number of rows matched (0 or 1, a key revoked already
// counts).
core::Result<std::int64_t> revoke_api_key(Pool& pool, std::string_view company_id,
                                          std::string_view key_id);

// The company of the key when `secret` matches its stored hash and the key is
// not revoked; then, and only then, its last use is set to `now`. An unknown
// key, a revoked one, a wrong secret and a hash that cannot be read all give
// none. A failure of the look-up is returned; one of the last-use update is
// ignored.
core::Result<std::optional<std::string>> authenticate_api_key(
    Pool& pool, std::string_view key_id, std::string_view secret,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace brevano::storage
