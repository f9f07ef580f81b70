#include "auth/password.hpp"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/ids.hpp"

namespace brevano::auth {
namespace {

using core::DomainError;
using core::fail;
using core::Result;

constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kIterations = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::uint32_t kOutputBytes = 32;
constexpr std::size_t kSaltBytes = 16;

// The PHC string's structure, still as text. Meaning (algorithm, numbers,
// Base64) is judged later: a string that parses but cannot be used verifies as
// false, only a broken structure is an error.
struct PhcString {
  std::string_view id;
  std::optional<std::string_view> version;
  std::vector<std::pair<std::string_view, std::string_view>> params;
  std::optional<std::string_view> salt;
  std::optional<std::string_view> hash;
};

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_b64_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '+' || c == '.' || c == '-';
}

bool all_of(std::string_view text, bool (*pred)(char)) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && text.size() <= 32 && all_of(text, is_id_char);
}

Result<PhcString> parse_phc(std::string_view text) {
  auto error = [](std::string_view reason) {
    return fail(DomainError::auth_failed("parse hash: " + std::string(reason)));
  };
  if (text.empty()) return error("empty string");
  if (text.front() != '$') return error("missing leading '$'");

  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(1);
  while (true) {
    const auto dollar = rest.find('$');
    fields.push_back(rest.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    rest.remove_prefix(dollar + 1);
  }
  for (auto field : fields) {
    if (field.empty()) return error("empty field");
  }

  PhcString phc;
  phc.id = fields[0];
  if (!is_identifier(phc.id)) return error("invalid algorithm identifier");

  std::size_t i = 1;
  if (i < fields.size() && fields[i].starts_with("v=")) {
    const auto digits = fields[i].substr(2);
    if (digits.empty() || digits.size() > 10 ||
        !all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      return error("invalid version");
    }
    phc.version = digits;
    ++i;
  }
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    std::string_view list = fields[i];
    while (true) {
      const auto comma = list.find(',');
      const auto pair = list.substr(0, comma);
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) return error("parameter without value");
      const auto name = pair.substr(0, eq);
      const auto value = pair.substr(eq + 1);
      if (!is_identifier(name)) return error("invalid parameter name");
      if (value.empty() || !all_of(value, is_b64_char)) return error("invalid parameter value");
      for (const auto& [seen, _] : phc.params) {
        if (seen == name) return error("duplicate parameter");
      }
      phc.params.emplace_back(name, value);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    ++i;
  }
  if (i < fields.size()) {
    if (!all_of(fields[i], is_b64_char)) return error("invalid salt");
    phc.salt = fields[i++];
  }
  if (i < fields.size()) {
    if (!all_of(fields[i], is_b64_char)) return error("invalid hash");
    phc.hash = fields[i++];
  }
  if (i < fields.size()) return error("too many fields");
  return phc;
}

// PHC strings write their salt and hash in base64 without padding.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  return core::base64_decode(text, core::Base64Padding::Without);
}

std::string b64_encode(std::span<const std::uint8_t> bytes) {
  return core::base64_encode(bytes, core::Base64Padding::Without);
}

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct Argon2Input {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory_kib = kMemoryKib;
  std::uint32_t iterations = kIterations;
  std::uint32_t lanes = kLanes;
  std::span<const std::uint8_t> salt;
  std::span<const std::uint8_t> associated_data;
};

// Each computation holds a core and its working memory (19 MiB with our
// settings) for tens of milliseconds. A flood of logins would otherwise take
// every core and gigabytes, starving the requests that hash nothing: at most
// half the cores hash at once, the other callers wait their turn.
std::ptrdiff_t slot_count() {
  // Read once: the count comes from a file under /sys on every call.
  static const auto count =
      static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency() / 2));
  return count;
}

std::counting_semaphore<>& hashing_slots() {
  static std::counting_semaphore<> slots(slot_count());
  return slots;
}

// Working memory of our own setting's size, kept from one computation for
// the next (at most one block per slot). Fresh memory for every computation
// cost more than the computation itself: requests move between threads, so
// the allocator handed out untouched pages each time, and every first touch
// of a page is a fault. libargon2 wipes a block before it comes back here.
// Other sizes (stored strings with other parameters) get memory of their own.
constexpr std::size_t kBlockBytes = std::size_t{kMemoryKib} * 1024;

struct SpareBlocks {
  std::mutex mutex;
  std::vector<std::uint8_t*> blocks;
};

SpareBlocks& spare_blocks() {
  static SpareBlocks spare;
  return spare;
}

int take_memory(std::uint8_t** memory, std::size_t bytes) {
  if (bytes == kBlockBytes) {
    auto& spare = spare_blocks();
    const std::lock_guard lock(spare.mutex);
    if (!spare.blocks.empty()) {
      *memory = spare.blocks.back();
      spare.blocks.pop_back();
      return ARGON2_OK;
    }
  }
  *memory = static_cast<std::uint8_t*>(std::malloc(bytes));
  return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void give_back_memory(std::uint8_t* memory, std::size_t bytes) {
  if (bytes == kBlockBytes) {
    auto& spare = spare_blocks();
    const std::lock_guard lock(spare.mutex);
    if (std::ssize(spare.blocks) < slot_count()) {
      spare.blocks.push_back(memory);
      return;
    }
  }
  std::free(memory);
}

// Runs Argon2 into `out` (whose size is the output length); the libargon2
// status code.
int compute(std::string_view password, const Argon2Input& in, std::span<std::uint8_t> out) {
  hashing_slots().acquire();
  struct Release {
    ~Release() { hashing_slots().release(); }
  } release;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only reads these buffers (we never ask it to clear them).
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(in.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(in.salt.size());
  ctx.ad =
      in.associated_data.empty() ? nullptr : const_cast<std::uint8_t*>(in.associated_data.data());
  ctx.adlen = static_cast<std::uint32_t>(in.associated_data.size());
  ctx.t_cost = in.iterations;
  ctx.m_cost = in.memory_kib;
  ctx.lanes = in.lanes;
  // One thread: the request thread does the work, as the runtime expects, and
  // the result does not depend on the thread count.
  ctx.threads = 1;
  ctx.version = in.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = take_memory;
  ctx.free_cbk = give_back_memory;
  if (password.size() > UINT32_MAX) return ARGON2_PWD_TOO_LONG;
  return argon2_ctx(&ctx, in.type);
}

// The parameters of a parsed string, or nullopt when Argon2 cannot use them.
std::optional<Argon2Input> usable_input(const PhcString& phc, std::vector<std::uint8_t>& salt,
                                        std::vector<std::uint8_t>& data) {
  Argon2Input in;
  if (phc.id == "argon2id") {
    in.type = Argon2_id;
  } else if (phc.id == "argon2i") {
    in.type = Argon2_i;
  } else if (phc.id == "argon2d") {
    in.type = Argon2_d;
  } else {
    return std::nullopt;
  }

  in.version = ARGON2_VERSION_13;
  if (phc.version) {
    const auto version = parse_u32(*phc.version);
    if (!version || (*version != ARGON2_VERSION_13 && *version != ARGON2_VERSION_10)) {
      return std::nullopt;
    }
    in.version = *version;
  }

  std::optional<std::uint32_t> memory, iterations, lanes;
  for (const auto& [name, value] : phc.params) {
    if (name == "m") {
      memory = parse_u32(value);
      if (!memory) return std::nullopt;
    } else if (name == "t") {
      iterations = parse_u32(value);
      if (!iterations) return std::nullopt;
    } else if (name == "p") {
      lanes = parse_u32(value);
      if (!lanes) return std::nullopt;
    } else if (name == "keyid") {
      // Names a secret key we never use; it does not enter the computation.
      const auto keyid = b64_decode(value);
      if (!keyid || keyid->size() > 8) return std::nullopt;
    } else if (name == "data") {
      auto decoded = b64_decode(value);
      if (!decoded || decoded->size() > 32) return std::nullopt;
      data = std::move(*decoded);
    } else {
      return std::nullopt;
    }
  }
  if (!memory || !iterations || !lanes) return std::nullopt;
  in.memory_kib = *memory;
  in.iterations = *iterations;
  in.lanes = *lanes;

  if (!phc.salt) return std::nullopt;
  auto decoded_salt = b64_decode(*phc.salt);
  if (!decoded_salt) return std::nullopt;
  salt = std::move(*decoded_salt);
  in.salt = salt;
  in.associated_data = data;
  return in;
}

}  // namespace

Result<std::string> hash_password_with_salt(std::string_view password,
                                            std::span<const std::uint8_t> salt) {
  std::array<std::uint8_t, kOutputBytes> out{};
  Argon2Input in;
  in.salt = salt;
  const int rc = compute(password, in, out);
  if (rc != ARGON2_OK) {
    return fail(DomainError::auth_failed(std::string("hash: ") + argon2_error_message(rc)));
  }
  std::string phc = "$argon2id$v=19$m=19456,t=2,p=1$";
  phc += b64_encode(salt);
  phc += '$';
  phc += b64_encode(out);
  return phc;
}

Result<std::string> hash_password(std::string_view password) {
  return hash_password_with_salt(password, core::random_bytes(kSaltBytes));
}

Result<bool> verify_password(std::string_view password, std::string_view stored) {
  const auto phc = parse_phc(stored);
  if (!phc) return fail(phc.error());

  std::vector<std::uint8_t> salt, data;
  const auto in = usable_input(*phc, salt, data);
  if (!in || !phc->hash) return false;
  const auto expected = b64_decode(*phc->hash);
  if (!expected || expected->size() < 10 || expected->size() > 64) return false;

  std::vector<std::uint8_t> computed(expected->size());
  if (compute(password, *in, computed) != ARGON2_OK) return false;
  const bool equal = sodium_memcmp(computed.data(), expected->data(), computed.size()) == 0;
  sodium_memzero(computed.data(), computed.size());
  return equal;
}

std::string random_token() {
  return core::hex_encode(core::random_bytes(32));
}

std::string random_password() {
  return b64_encode(core::random_bytes(16));
}

}  // namespace brevano::auth
