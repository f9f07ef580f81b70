// Values for the document tests: amounts written as text.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/decimal.hpp"

namespace brevano::documents::testing {

// The amount written in `text`; a failure (and zero) when it is none.
inline core::Decimal dec(std::string_view text) {
  auto value = core::Decimal::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(core::Decimal());
}

}  // namespace brevano::documents::testing
