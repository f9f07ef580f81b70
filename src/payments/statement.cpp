/*
 * Gives a statement entry a reference computed from its own content, so reading the same entry
 * again yields the same one. synthetic_reference turns date and amount into text, entry_id joins
 * the four parts and siphash13 hashes them. A change to the joining, the text forms or the hash
 * changes the references of entries already imported.
 */
#include "payments/statement.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace brevano::payments {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  // `b` must be 1 to 63; with 0 the right shift would be by 64, which is undefined.
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    // Each block enters v3 before the round and v0 after it.
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t value = 0;
  // Starts at the highest byte, so p[0] ends up lowest on any machine.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // 13 bytes give 8 here: one full block, and five bytes for the last.
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le64(bytes + at));
  // The last block: the remaining bytes, and the length modulo 256 on top.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = 0; i < data.size() - whole; ++i) {
    last |= static_cast<std::uint64_t>(bytes[whole + i]) << (8 * i);
  }
  s.compress(last);
  // Marks the end of input before the final rounds.
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string entry_id(std::string_view account, std::string_view date_text,
                     std::string_view amount_text, std::string_view description) {
  std::string joined;
  joined.reserve(account.size() + date_text.size() + amount_text.size() + description.size() + 4);
  for (const std::string_view part : {account, date_text, amount_text, description}) {
    joined.append(part);
    joined.push_back(static_cast<char>(0xff));
  }
  // Leading zeros are kept, so the length is fixed at 20 characters.
  return fmt::format("syn-{:016x}", siphash13(joined, 0, 0));
}

std::string synthetic_reference(const std::optional<std::string>& account, const core::Date& date,
                                const core::Decimal& amount, std::string_view description) {
  return entry_id(account ? std::string_view(*account) : std::string_view(), date.to_string(),
                  amount.to_string(), description);
}

}  // namespace brevano::payments
