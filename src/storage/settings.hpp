// Settings per company with their fallback to the company `default` and then
// to the default of the settings table, the seeding of the registry, and the
// files a company keeps in the database (its "logo" and "terms").
//
// Nothing is cached: every read goes to the database, so a change is seen by
// the next reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"
#include "storage/settings_table.hpp"

namespace brevano::storage {

struct CompanyAsset {
  std::string mime;
  Bytes data;

  friend bool operator==(const CompanyAsset&, const CompanyAsset&) = default;
};

// The company's own value whenever its row exists (the empty text included),
// else the value of the company `default`, else `fallback`. Never fails: a
// read that fails counts as a missing row. The text comes back unchanged (a
// stored secret stays in its "enc:" form).
std::string get_setting(Pool& pool, std::string_view company_id, std::string_view key,
                        std::string_view fallback);
// The same with the table's default for the key.
std::string get_setting(Pool& pool, std::string_view company_id, SettingKey setting);
// What is stored, for answers that show the stored values: the company's
// value, else that of `default`, else the empty text, whatever the table's
// default for the key.
std::string stored_setting(Pool& pool, std::string_view company_id, std::string_view key);
// Writes the value; a new row gets the empty description, an existing row
// keeps its description.
core::Result<void> set_setting(Pool& pool, std::string_view company_id, std::string_view key,
                               std::string_view value);

// The registry entry's row for the company `default`, unless that row exists:
// a stored row keeps its value and its description.
core::Result<void> seed_setting(Pool& pool, const SeededSetting& setting);

// Stores a file under `name`, replacing an earlier one of that name.
core::Result<void> put_company_asset(Pool& pool, std::string_view company_id, std::string_view name,
                                     std::string_view mime, const Bytes& data);
// The company's own file; no fallback to `default`.
core::Result<std::optional<CompanyAsset>> get_company_asset(Pool& pool, std::string_view company_id,
                                                            std::string_view name);
// Whether the company itself has a file of that name, without reading it.
core::Result<bool> has_company_asset(Pool& pool, std::string_view company_id,
                                     std::string_view name);
// Removing a file that is not there succeeds.
core::Result<void> delete_company_asset(Pool& pool, std::string_view company_id,
                                        std::string_view name);

}  // namespace brevano::storage
