// The settings registry as start-up seeds it: the 34 per-company settings the
// system ships with (the seeded part of storage/settings_table.hpp), each with
// its default and a one-line description, seeded for the company `default`
// at every start. Other companies read them through the fallback of
// get_setting. Seeding never overwrites a stored value.
#pragma once

#include <span>

#include "core/result.hpp"
#include "storage/db.hpp"
#include "storage/settings_table.hpp"

namespace brevano::web {

using RegistrySetting = storage::SeededSetting;

// The registry in its order, which is also the order of the writes.
std::span<const RegistrySetting> settings_registry();

// One INSERT OR IGNORE per entry for the company `default`, each a statement
// of its own; the first failing statement ends the seeding with its error.
core::Result<void> seed_settings(storage::Pool& pool);

}  // namespace brevano::web
