// Result<T>: a value or the DomainError that prevented it. Crosses every
// subsystem boundary; nothing is thrown across subsystems.
#pragma once

#include <expected>

#include "core/error.hpp"

namespace brevano::core {

template <class T>
using Result = std::expected<T, DomainError>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<DomainError> fail(DomainError error) {
  return std::unexpected<DomainError>(std::move(error));
}

}  // namespace brevano::core
