/*
 * Each function here runs single statements on the pool, with no transaction around them. Reads of
 * settings all end in the get_setting that takes a fallback text, which tries the company's row
 * and then that of `default` and drops any database error on the way. The writes and the asset
 * functions hand such errors back to the caller instead.
 */
#include "storage/settings.hpp"

namespace brevano::storage {

using core::Result;

std::string get_setting(Pool& pool, std::string_view company_id, std::string_view key,
                        std::string_view fallback) {
  const auto value = [](Row& row) { return row.text_at(0); };
  // The first test is that the query worked, the second that it found a row. An empty value passes
  // both, so a company that stores an empty pdf_footer hides the text of `default`.
  if (auto own = pool.fetch_optional(
          "SELECT value FROM settings WHERE company_id = ?1 AND key = ?2", value, company_id, key);
      own && *own) {
    return std::move(**own);
  }
  // For `default` itself the query above has already looked for this very row.
  if (company_id != "default") {
    if (auto shared = pool.fetch_optional(
            "SELECT value FROM settings WHERE company_id = 'default' AND key = ?1", value, key);
        shared && *shared) {
      return std::move(**shared);
    }
  }
  return std::string(fallback);
}

std::string get_setting(Pool& pool, std::string_view company_id, SettingKey setting) {
  return get_setting(pool, company_id, setting.key(), setting.fallback());
}

std::string stored_setting(Pool& pool, std::string_view company_id, std::string_view key) {
  // With no row for "pdf_layout" this gives the empty text, where the SettingKey overload gives
  // "modern".
  return get_setting(pool, company_id, key, "");
}

Result<void> set_setting(Pool& pool, std::string_view company_id, std::string_view key,
                         std::string_view value) {
  // The conflict branch updates the row in place; INSERT OR REPLACE would delete it first and lose
  // its description.
  return as_void(
      pool.execute("INSERT INTO settings (company_id, key, value) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value",
                   company_id, key, value));
}

Result<void> seed_setting(Pool& pool, const SeededSetting& setting) {
  // Seeding again inserts nothing and still succeeds, so it can be repeated over changed values.
  return as_void(
      pool.execute("INSERT OR IGNORE INTO settings (company_id, key, value, description) "
                   "VALUES ('default', ?1, ?2, ?3)",
                   setting.key, setting.value, setting.description));
}

Result<void> put_company_asset(Pool& pool, std::string_view company_id, std::string_view name,
                               std::string_view mime, const Bytes& data) {
  // The conflict branch sets only the columns it names, so updated_at has to appear there too.
  return as_void(pool.execute(
      "INSERT INTO company_assets (company_id, name, mime, data, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now')) "
      "ON CONFLICT(company_id, name) DO UPDATE SET mime = excluded.mime, data = excluded.data, "
      "updated_at = datetime('now')",
      company_id, name, mime, data));
}

Result<std::optional<CompanyAsset>> get_company_asset(Pool& pool, std::string_view company_id,
                                                      std::string_view name) {
  return pool.fetch_optional(
      "SELECT mime, data FROM company_assets WHERE company_id = ?1 AND name = ?2",
      [](Row& row) {
        return CompanyAsset{row.text("mime"), row.blob("data")};
      },
      company_id, name);
}

Result<bool> has_company_asset(Pool& pool, std::string_view company_id, std::string_view name) {
  auto found = pool.fetch_optional(
      "SELECT 1 FROM company_assets WHERE company_id = ?1 AND name = ?2", [](Row&) { return true; },
      company_id, name);
  // A failed query stays an error and is not reported as a missing file.
  if (!found) return core::fail(found.error());
  return found->has_value();
}

Result<void> delete_company_asset(Pool& pool, std::string_view company_id, std::string_view name) {
  return as_void(pool.execute("DELETE FROM company_assets WHERE company_id = ?1 AND name = ?2",
                              company_id, name));
}

}  // namespace brevano::storage
