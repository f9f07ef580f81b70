/*
 * Turns environment text into typed settings. The env_ helpers look a variable up once through the
 * function handed to them and pass its text to the parsers, which answer nullopt for text they do
 * not accept. The number helpers then give the fallback, so a mistyped number counts as an absent
 * one. No state is kept between calls.
 */
#include "web/config.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <limits>

#include "core/text.hpp"

namespace brevano::web {

std::optional<std::string> process_env(std::string_view name) {
  // The view need not end in a NUL, which getenv requires, hence the temporary string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) {
  const auto value = parse_u64(text);
  // The range is checked at 64 bits, before the cast: 65535 passes, while 65536 is refused instead
  // of wrapping to 0.
  if (!value || *value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

bool parse_flag(std::string_view text) {
  return text == "1" || core::to_ascii_lower(text) == "true";
}

bool colours_wanted(const std::optional<std::string>& no_color) {
  return !no_color || no_color->empty();
}

std::optional<BindAddress> parse_bind_address(std::string_view text) {
  // inet_pton accepts exactly the literal forms: no host names, no ports, no
  // brackets, no scope ids, and no IPv4 octets with leading zeros.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  // Sized for the 16 bytes of an IPv6 address, so the 4 of an IPv4 one fit too; only the return
  // value is used.
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, copy.c_str(), buffer) == 1) return BindAddress{copy, false};
  if (inet_pton(AF_INET6, copy.c_str(), buffer) == 1) return BindAddress{copy, true};
  return std::nullopt;
}

std::string socket_address_text(const BindAddress& address, std::uint16_t port) {
  if (address.ipv6) return "[" + address.text + "]:" + std::to_string(port);
  return address.text + ":" + std::to_string(port);
}

std::string env_or(const Environment& env, std::string_view name, std::string_view fallback) {
  auto value = env(name);
  // A variable set to an empty string is present, so it gives "" and not the fallback.
  return value ? std::move(*value) : std::string(fallback);
}

std::uint64_t env_u64(const Environment& env, std::string_view name, std::uint64_t fallback) {
  const auto value = env(name);
  if (!value) return fallback;
  return parse_u64(*value).value_or(fallback);
}

std::uint16_t env_u16(const Environment& env, std::string_view name, std::uint16_t fallback) {
  const auto value = env(name);
  if (!value) return fallback;
  return parse_u16(*value).value_or(fallback);
}

bool env_flag(const Environment& env, std::string_view name) {
  const auto value = env(name);
  return value && parse_flag(*value);
}

}  // namespace brevano::web
