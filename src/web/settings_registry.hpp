// The settings registry: the 33 per-company settings the system ships with,
// each with its default and a one-line description, seeded for the company
// `default` at every start. Other companies read them through the fallback of
// get_setting. Seeding never overwrites a stored value.
#pragma once

#include <span>
#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::web {

struct RegistrySetting {
  std::string_view key;
  std::string_view value;
  std::string_view description;
};

// The registry in its order, which is also the order of the writes.
std::span<const RegistrySetting> settings_registry();

// One INSERT OR IGNORE per entry for the company `default`, each a statement
// of its own; the first failing statement ends the seeding with its error.
core::Result<void> seed_settings(storage::Pool& pool);

}  // namespace brevano::web
