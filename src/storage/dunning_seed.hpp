// The default reminder levels of a company: a company without any level
// (inactive ones count) receives the three defaults, each with an id drawn
// from its counter "dunning_level". The start-up applies this to `default`;
// company creation applies it to each new company.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// Not one transaction: each id is committed by its draw before its level is
// inserted, so a failure keeps the levels and numbers before it.
core::Result<void> seed_dunning_defaults(Pool& pool, std::string_view company_id);

}  // namespace brevano::storage
