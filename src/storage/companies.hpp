// Company rows: the seeding of a company, its name, and the company lists.
// Every operation is one statement on the pool; failures are Storage errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

struct Company {
  std::string id;
  std::string name;

  friend bool operator==(const Company&, const Company&) = default;
};

// Inserts the company unless its id exists; an existing row keeps its name.
core::Result<void> ensure_company(Pool& pool, std::string_view id, std::string_view name);
// The company's name, or none when no row has that id.
core::Result<std::optional<std::string>> company_name(Pool& pool, std::string_view company_id);
// Every company but `system`, by name in byte order (upper case first).
core::Result<std::vector<Company>> list_companies(Pool& pool);
// The ids of every company but `system`, in no particular order.
core::Result<std::vector<std::string>> list_company_ids(Pool& pool);
// Renames the company; an id without a row changes nothing and is no failure.
core::Result<void> rename_company(Pool& pool, std::string_view id, std::string_view name);

}  // namespace brevano::storage
