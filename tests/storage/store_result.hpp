// ok(result): the value of a store result, failing the current test (and
// giving the type's empty value) when the result is an error. Lets a test
// compare what a store operation returned in one line.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "core/result.hpp"

namespace brevano::storage::testing {

template <class T>
T ok(core::Result<T> result) {
  EXPECT_TRUE(result) << result.error().display();
  return result ? std::move(*result) : T{};
}

}  // namespace brevano::storage::testing
