// The named per-company counters behind every document number and most ids,
// and the conversion of a database failure into the domain's error.
//
// A draw raises the counter and reads it back inside one write transaction,
// so concurrent draws of one counter never repeat or skip a value. A value
// drawn is spent, also when the caller then fails to use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// The counter's new value: 1 at its first draw for the company, then one more
// at every draw. On failure the counter keeps its value.
core::Result<std::int64_t> next_sequence(Pool& pool, std::string_view company_id,
                                         std::string_view name);

// `value` in decimal, zero-padded on the left to at least `width` digits.
std::string zero_padded(std::int64_t value, int width);

// DomainError::Storage carrying the database failure's own message.
core::DomainError storage_error(std::string_view message);

}  // namespace brevano::storage
