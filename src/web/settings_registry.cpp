#include "web/settings_registry.hpp"

#include "storage/settings.hpp"

namespace brevano::web {

std::span<const RegistrySetting> settings_registry() {
  return storage::kSeededSettings;
}

core::Result<void> seed_settings(storage::Pool& pool) {
  for (const auto& setting : storage::kSeededSettings) {
    // Each row stands alone: a failure keeps the rows before it, and a later
    // start completes the rest.
    if (auto written = storage::seed_setting(pool, setting); !written) return written;
  }
  return {};
}

}  // namespace brevano::web
