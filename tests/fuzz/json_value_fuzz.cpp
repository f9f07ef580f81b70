// Fuzzes the reader, the generic value and the writer: any input either
// fails with a positioned message or reads into a value whose written text
// reads back to the same value; any bytes written as a string read back as
// valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "json/writer.hpp"

using namespace brevano;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const auto mode : {json::EndMode::FirstValue, json::EndMode::OnlyWhiteSpace}) {
    const auto value = json::parse(text, mode);
    if (!value) {
      check(!value.error().message().empty());
      check(value.error().line() >= 1);
      (void)value.error().text();
      continue;
    }
    const auto written = json::to_text(*value);
    const auto again = json::parse(written);
    check(again.has_value());
    check(json::to_text(*again) == written);
  }

  std::string quoted;
  json::append_string(quoted, text);
  const auto back = json::parse(quoted);
  check(back.has_value() && back->is_string());
  return 0;
}
