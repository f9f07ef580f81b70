// Result<T>: a value or the DomainError that prevented it. Crosses every
// subsystem boundary; nothing is thrown across subsystems.
#pragma once

#include <exception>
#include <expected>
#include <type_traits>

#include "core/error.hpp"

namespace brevano::core {

template <class T>
using Result = std::expected<T, DomainError>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<DomainError> fail(DomainError error) {
  return std::unexpected<DomainError>(std::move(error));
}

// Runs a step that yields a Result and turns an exception escaping it into
// an Internal error carrying the exception's message. For code that must
// outlive any one failing step (the scheduler's loop); nowhere else.
template <class F>
auto exceptions_as_errors(F&& step) -> std::invoke_result_t<F&> {
  try {
    return step();
  } catch (const std::exception& error) {
    return fail(DomainError::internal(error.what()));
  } catch (...) {
    return fail(DomainError::internal("unknown exception"));
  }
}

}  // namespace brevano::core
