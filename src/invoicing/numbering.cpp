/*
 * Builds counter names and legal numbers from one mapping of kinds, so the counter a value is
 * drawn from and the prefix it is printed with stay paired.
 */
#include "invoicing/numbering.hpp"

#include <string_view>

#include <fmt/format.h>

namespace brevano::invoicing {

namespace {

struct Numbering {
  std::string_view counter;
  std::string_view prefix;
};

Numbering numbering_of(DocKind kind) {
  switch (kind) {
    case DocKind::Quote:
      return {"quote", "OFF-"};
    case DocKind::Order:
      return {"order", "ORD-"};
    case DocKind::CreditNote:
      return {"credit", "CN-"};
    case DocKind::Invoice:
      break;
  }
  return {"invoice", ""};
}

}  // namespace

std::string number_counter(DocKind kind, std::int32_t year) {
  return fmt::format("{}-{}", numbering_of(kind).counter, year);
}

std::string document_number(DocKind kind, std::int32_t year, std::int64_t sequence) {
  // Four digits are a minimum: an order with sequence 7 in 2025 gives ORD-2025-0007, while 12345
  // is printed in full.
  return fmt::format("{}{}-{:04}", numbering_of(kind).prefix, year, sequence);
}

}  // namespace brevano::invoicing
