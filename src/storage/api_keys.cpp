/*
 * Keeps API keys in one table: adds, lists and revokes them, and checks a presented secret against
 * the stored hash. Revoking sets a flag and leaves the row, so the key stays in the list while
 * authenticate_api_key refuses it. Database failures come back as errors, whereas a refused key is
 * a successful result holding no company.
 */
#include "storage/api_keys.hpp"

#include "auth/password.hpp"
#include "core/clock.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

Result<void> insert_api_key(Pool& pool, std::string_view key_id, std::string_view company_id,
                            std::string_view name, std::string_view hash, std::string_view prefix,
                            std::chrono::system_clock::time_point created_at) {
  // `revoked` and `last_used_at` are not named here, so the table's defaults fill them; as_void
  // drops the row count.
  return as_void(pool.execute(
      "INSERT INTO api_keys (id, company_id, name, hash, prefix, created_at) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6)",
      key_id, company_id, name, hash, prefix, core::rfc3339_utc(created_at)));
}

// Columns are read by name, so a statement passed in must select all six of them, in any order.
Result<std::vector<ApiKeyInfo>> api_keys_from_rows(Statement& rows) {
  return rows.fetch_all([](Row& row) {
    ApiKeyInfo key;
    key.id = row.text("id");
    key.name = row.text("name");
    key.prefix = row.text("prefix");
    key.created_at = row.text("created_at");
    key.last_used_at = row.optional_text("last_used_at");
    key.revoked = row.flag("revoked");
    return key;
  });
}

Result<std::vector<ApiKeyInfo>> list_api_keys(Pool& pool, std::string_view company_id) {
  return pool.with_statement(
      "SELECT id, name, prefix, created_at, last_used_at, revoked FROM api_keys WHERE "
      "company_id = ?1 ORDER BY created_at DESC",
      [&](Statement& rows) -> Result<std::vector<ApiKeyInfo>> {
        // The company must be bound before the rows are fetched, which happens inside
        // api_keys_from_rows.
        rows.bind_all(company_id);
        return api_keys_from_rows(rows);
      });
}

Result<std::int64_t> revoke_api_key(Pool& pool, std::string_view company_id,
                                    std::string_view key_id) {
  // Matching the company as well as the id means that another company's key gives 0 and stays
  // unchanged.
  return pool.execute("UPDATE api_keys SET revoked = 1 WHERE company_id = ?1 AND id = ?2",
                      company_id, key_id);
}

Result<std::optional<std::string>> authenticate_api_key(Pool& pool, std::string_view key_id,
                                                        std::string_view secret,
                                                        std::chrono::system_clock::time_point now) {
  struct StoredKey {
    std::string company_id;
    std::string hash;
    bool revoked;
  };
  auto stored = pool.fetch_optional(
      "SELECT company_id, hash, revoked FROM api_keys WHERE id = ?1",
      [](Row& row) {
        return StoredKey{row.text("company_id"), row.text("hash"), row.flag("revoked")};
      },
      key_id);
  if (!stored) return fail(stored.error());
  // Two levels: `stored` itself tells whether the query worked, `*stored` whether a row was found.
  // The failure test above must come first, since this line dereferences the result.
  if (!*stored || (*stored)->revoked) return std::optional<std::string>();

  // An unreadable hash is refused like a wrong secret.
  const auto matches = auth::verify_password(secret, (*stored)->hash);
  // The outer test covers a hash that cannot be checked, the inner one a secret that does not
  // match. Dropping the inner one would accept any secret whose check merely ran.
  if (!matches || !*matches) return std::optional<std::string>();

  // Losing a last-use time must not refuse a valid key.
  (void)pool.execute("UPDATE api_keys SET last_used_at = ?2 WHERE id = ?1", key_id,
                     core::rfc3339_utc(now));
  return std::optional<std::string>(std::move((*stored)->company_id));
}

}  // namespace brevano::storage
