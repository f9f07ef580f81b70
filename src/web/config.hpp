// Process configuration read from the environment. Every value is read once,
// at the start-up step that needs it, through an `Environment` so that tests
// can hand in their own variables. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace brevano::web {

// Looks up one variable: its value, or nullopt when it is absent or not valid
// UTF-8 (a value that is no text counts as absent).
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment.
std::optional<std::string> process_env(std::string_view name);

// True when `text` is well-formed UTF-8.
using core::is_valid_utf8;

// The number rule: an optional single leading "+", then one or more decimal
// digits and nothing else, within the type's range. Anything else is nullopt.
using core::parse_u64;
std::optional<std::uint16_t> parse_u16(std::string_view text);

// "true" in any letter case, or exactly "1"; every other value is off.
bool parse_flag(std::string_view text);

// Colour codes stay on unless NO_COLOR holds a non-empty value.
bool colours_wanted(const std::optional<std::string>& no_color);

// A listening address: an IPv4 address in dotted-decimal form or an IPv6
// address in its text form, without brackets, port or host name.
struct BindAddress {
  std::string text;  // as given
  bool ipv6 = false;
};
std::optional<BindAddress> parse_bind_address(std::string_view text);

// "127.0.0.1:8090" or "[::1]:8090".
std::string socket_address_text(const BindAddress& address, std::uint16_t port);

inline constexpr std::string_view kDefaultDatabaseUrl = "sqlite:./data/brevano.db";
inline constexpr std::string_view kDefaultStaticDir = "crates/brevano-web/static";
inline constexpr std::string_view kDefaultBind = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 8090;
inline constexpr std::uint64_t kDefaultHeavyMax = 20;
inline constexpr std::uint64_t kDefaultHeavyWindow = 300;

// The variable's value, or `fallback` when it is absent.
std::string env_or(const Environment& env, std::string_view name, std::string_view fallback);
// The variable read by the number rule, or `fallback` when absent or unparseable.
std::uint64_t env_u64(const Environment& env, std::string_view name, std::uint64_t fallback);
std::uint16_t env_u16(const Environment& env, std::string_view name, std::uint16_t fallback);
// The single-user flag and other flags: off when absent.
bool env_flag(const Environment& env, std::string_view name);

}  // namespace brevano::web
