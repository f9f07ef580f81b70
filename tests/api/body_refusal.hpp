// The message with which a body type refuses a text, for the tests of the
// endpoints' bodies read on their own.
#pragma once

#include <string>
#include <string_view>

#include "json/decode.hpp"

namespace brevano::api::testing {

// The message of a refused body, without its position; "<read>" when the
// text reads.
template <class T>
std::string refusal(std::string_view text) {
  auto decoded = json::decode<T>(text);
  if (decoded) return "<read>";
  return decoded.error().message();
}

}  // namespace brevano::api::testing
