// Fuzzes the bank-statement readers: any text either fails with the one
// reader key or reads into entries that keep the records' promises (a
// bank reference, optional texts never empty), and reads the same again.
// BREVANO_FUZZ_READER picks the reader at compile time: 1 MT940, 2 CAMT.053.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "payments/camt053.hpp"
#include "payments/mt940.hpp"

using namespace brevano;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

core::Result<payments::ParsedStatement> read(std::string_view text) {
  if constexpr (BREVANO_FUZZ_READER == 1) {
    return payments::parse_mt940(text);
  } else {
    return payments::parse_camt053(text);
  }
}

void check_present(const std::optional<std::string>& text) {
  check(!text || !text->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = read(text);
  if (!parsed) {
    check(parsed.error() == core::DomainError::validation("error.bankimport.malformed"));
    return 0;
  }
  check_present(parsed->account_iban);
  for (const auto& entry : parsed->entries) {
    check(!entry.bank_ref.empty());
    check_present(entry.counterparty_name);
    check_present(entry.counterparty_iban);
    check_present(entry.structured_ref);
  }
  const auto again = read(text);
  check(again && again->entries == parsed->entries && again->account_iban == parsed->account_iban);
  return 0;
}
