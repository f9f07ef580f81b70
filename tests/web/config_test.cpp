/*
 * Checks how settings text becomes typed values, mostly through tables of input and expected
 * result, where an empty optional means the text must be refused. The environment test reads
 * through a lookup over a fixed map, so the process's real variables cannot change its outcome.
 */
#include "web/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace brevano::web {
namespace {

// Each text goes through both parsers, so one row shows where the widths part: 65535 fits both,
// 65536 is one past 16 bits but a valid u64, and 18446744073709551616 is 2^64, past both. One
// leading plus and leading zeros pass.
TEST(NumberRule, ParsesPlusAndDigitsWithinRange) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint16_t> u16;
  };
  const Case cases[] = {
      {"8091", 8091, 8091},
      {"+8091", 8091, 8091},
      {"0", 0, 0},
      {"007", 7, 7},
      {"65535", 65535, 65535},
      {"65536", 65536, std::nullopt},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"8090 ", std::nullopt, std::nullopt},
      {" 8090", std::nullopt, std::nullopt},
      {"300s", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64(c.text), c.u64) << "'" << c.text << "'";
    EXPECT_EQ(parse_u16(c.text), c.u16) << "'" << c.text << "'";
  }
}

TEST(Flags, SingleUserAndNoColor) {
  struct Case {
    std::string text;
    bool on;
  };
  const Case cases[] = {
      {"true", true}, {"TRUE", true}, {"True", true},   {"tRuE", true}, {"1", true},
      {"yes", false}, {"on", false},  {"2", false},     {"", false},    {" 1", false},
      {"1 ", false},  {"01", false},  {"true ", false}, {"t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_flag(c.text), c.on) << "'" << c.text << "'";

  // Unset and empty both leave colours on; with other values the content does not count, so even
  // "false" turns them off.
  EXPECT_TRUE(colours_wanted(std::nullopt));
  EXPECT_TRUE(colours_wanted(std::string()));
  EXPECT_FALSE(colours_wanted(std::string("1")));
  EXPECT_FALSE(colours_wanted(std::string("false")));
}

TEST(BindAddress, OnlyIpLiterals) {
  struct Case {
    std::string text;
    std::optional<std::string> socket;  // with port 8090
  };
  // IPv6 literals gain brackets in the socket text, to keep their colons apart from the port's,
  // yet bracketed input is refused. The last row gives its length, 11, so the text keeps the NUL
  // byte and the x; without it the string would end as a valid 127.0.0.1.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:8090"},
      {"0.0.0.0", "0.0.0.0:8090"},
      {"::1", "[::1]:8090"},
      {"::", "[::]:8090"},
      {"fe80::1:2", "[fe80::1:2]:8090"},
      {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]:8090"},
      {"localhost", std::nullopt},
      {"127.0.0.1:8090", std::nullopt},
      {"[::1]", std::nullopt},
      {"", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {"127.1", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"fe80::1%lo", std::nullopt},
      {std::string("127.0.0.1\0x", 11), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_bind_address(c.text);
    // Must stop the test on a mismatch, as c.socket is dereferenced below whenever parsing
    // succeeded.
    ASSERT_EQ(parsed.has_value(), c.socket.has_value()) << "'" << c.text << "'";
    if (parsed) {
      EXPECT_EQ(socket_address_text(*parsed, 8090), *c.socket);
    }
  }
}

TEST(Environment, DefaultsAndReaders) {
  const std::map<std::string, std::string> vars = {{"PORT_PLUS", "+8091"}, {"PORT_BAD", "65536"},
                                                   {"ZERO", "0"},          {"NEG", "-5"},
                                                   {"FLAG", "TRUE"},       {"EMPTY", ""}};
  const Environment env = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // An unreadable value yields the default just as an absent one does (65536 gives 8090, -5 gives
  // 20), while a readable 0 is kept and env_or keeps a variable that is set but empty.
  EXPECT_EQ(env_u16(env, "PORT_PLUS", kDefaultPort), 8091);
  EXPECT_EQ(env_u16(env, "PORT_BAD", kDefaultPort), 8090);
  EXPECT_EQ(env_u16(env, "ABSENT", kDefaultPort), 8090);
  EXPECT_EQ(env_u64(env, "ZERO", kDefaultHeavyMax), 0u);
  EXPECT_EQ(env_u64(env, "NEG", kDefaultHeavyMax), 20u);
  EXPECT_TRUE(env_flag(env, "FLAG"));
  EXPECT_FALSE(env_flag(env, "ABSENT"));
  EXPECT_EQ(env_or(env, "EMPTY", "x"), "");
  EXPECT_EQ(env_or(env, "ABSENT", kDefaultStaticDir), "crates/brevano-web/static");
}

TEST(Utf8, ValidityCheck) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  // Decoded by plain bit arithmetic, these three would give U+002F in two bytes instead of one,
  // U+D800 and U+110000.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

}  // namespace
}  // namespace brevano::web
