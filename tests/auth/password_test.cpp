/*
 * Hashes made by the code under test are compared with the output of the separate argon2
 * command-line tool, and strings made by that tool are verified in turn, so an error shared by
 * hashing and verifying would still show. Verification has three outcomes that the tests keep
 * apart: true, false for a well-formed string that doesn't match or can't be used, and an error
 * for text that is no PHC string. The tests need /usr/bin/argon2 and a writable /tmp. The last
 * test covers the form and variety of random tokens and passwords.
 */
#include "auth/password.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brevano::auth {
namespace {

// Runs Debian's argon2 tool with `password` on its standard input and gives
// back what it prints, without the line end.
std::string run_argon2_tool(const std::string& password, const std::string& arguments) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array. Passing the
  // password through a file keeps the shell from interpreting its spaces, quotes or non-ASCII
  // bytes; `arguments` does go through the shell, so callers quote it themselves.
  char path[] = "/tmp/brevano-argon2-pw-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // No line end is written, because the tool would hash it as part of the password.
  EXPECT_EQ(write(fd, password.data(), password.size()), static_cast<ssize_t>(password.size()));
  close(fd);
  const std::string command = "/usr/bin/argon2 " + arguments + " < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // pclose waits for the command and gives its exit status. A failure marks the test as failed,
  // but the function still returns what was printed.
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
  // The shell opens the file by name, so it may go only after pclose has seen the command finish.
  unlink(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// An error marks the test as failed and then counts as false. A test that expects false therefore
// passes only on a real "no match", not on a string that couldn't be parsed.
bool verifies(std::string_view password, std::string_view stored) {
  const auto result = verify_password(password, stored);
  EXPECT_TRUE(result.has_value()) << stored;
  return result.value_or(false);
}

TEST(HashPassword, WritesOurPhcStringWithAFreshSaltEachTime) {
  // Base64 without padding carries six bits a character: 22 characters hold the 16-byte salt and
  // 43 hold the 32-byte hash.
  const std::regex form(
      R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)");
  const auto first = hash_password("correct horse");
  const auto second = hash_password("correct horse");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, form)) << *first;
  EXPECT_TRUE(std::regex_match(*second, form)) << *second;
  // The password is the same, so the difference has to come from the salt.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(verifies("correct horse", *first));
  EXPECT_TRUE(verifies("correct horse", *second));
  EXPECT_FALSE(verifies("correct horse ", *first));
  EXPECT_FALSE(verifies("Correct horse", *second));
}

TEST(HashPassword, TakesThePasswordByteForByte) {
  struct Case {
    std::string password;
    std::vector<std::string> others;
  };
  // The empty password is a valid one and differs from a single NUL byte, which code working on C
  // strings would confuse with it. The literals are split because a hex escape would otherwise
  // swallow the "c" that follows it.
  const std::vector<Case> cases = {
      {"", {" ", std::string(1, '\0')}},
      {"  spaced  ", {"spaced", "  spaced", "spaced  "}},
      {"w\xC3\xA4"
       "chter \xE2\x9C\x93",
       {"wachter \xE2\x9C\x93",
        "w\xC3\xA4"
        "chter"}},
  };
  for (const auto& c : cases) {
    const auto stored = hash_password(c.password);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(verifies(c.password, *stored)) << c.password;
    for (const auto& other : c.others) EXPECT_FALSE(verifies(other, *stored)) << other;
  }
}

TEST(HashPassword, MatchesTheArgon2ToolExactly) {
  const std::string salt = "Brevano-salt#16!";
  ASSERT_EQ(salt.size(), 16u);
  // The span only points into `salt`, which has to outlive it.
  const std::span<const std::uint8_t> salt_bytes(reinterpret_cast<const std::uint8_t*>(salt.data()),
                                                 salt.size());
  for (const std::string& password : std::vector<std::string>{"hunter2", " with spaces ",
                                                              "\xC3\xBCnic\xC3\xB8"
                                                              "de"}) {
    const auto ours = hash_password_with_salt(password, salt_bytes);
    ASSERT_TRUE(ours);
    // Memory is given in KiB with -k, the hash length in bytes with -l, and -e prints just the
    // encoded string. Comparing whole strings also fixes the parameter order and the Base64 form.
    EXPECT_EQ(*ours, run_argon2_tool(password, "'" + salt + "' -id -t 2 -k 19456 -p 1 -l 32 -e"));
  }
}

// Working memory is kept between computations: computations running at
// once, more of them than may hash together, must each get memory of their
// own and give the answers they give one at a time.
TEST(HashPassword, ComputationsAtOnceGiveTheirOwnAnswers) {
  const std::string salt = "Brevano-salt#16!";
  const std::span<const std::uint8_t> salt_bytes(reinterpret_cast<const std::uint8_t*>(salt.data()),
                                                 salt.size());
  constexpr int kAtOnce = 8;
  std::vector<std::string> one_at_a_time;
  for (int i = 0; i < kAtOnce; ++i) {
    // On this thread a failure may throw from value(). Inside the threads below an escaping
    // exception would end the whole process, so they store an empty string, which then fails the
    // comparison.
    one_at_a_time.push_back(hash_password_with_salt("pw" + std::to_string(i), salt_bytes).value());
  }
  // Sized in advance, so each thread writes an element of its own and no growth moves the others;
  // no lock is needed.
  std::vector<std::string> at_once(kAtOnce);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAtOnce; ++i) {
    // The index is captured by value because the loop changes it while threads are still running.
    threads.emplace_back([&, i] {
      at_once[i] = hash_password_with_salt("pw" + std::to_string(i), salt_bytes).value_or("");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(at_once, one_at_a_time);
  // A string of other parameters, verified between ours, is unaffected.
  const auto small = run_argon2_tool("s3cret", "saltsaltsalt -id -t 1 -k 64 -p 1 -e");
  EXPECT_TRUE(verifies("s3cret", small));
  EXPECT_EQ(hash_password_with_salt("pw0", salt_bytes).value(), one_at_a_time[0]);
}

TEST(VerifyPassword, AcceptsEveryVariantAndVersionOfTheArgon2Tool) {
  for (const std::string& variant : std::vector<std::string>{"-i", "-d", "-id"}) {
    // The tool takes the version in hexadecimal: 10 is written as v=16 and 13 as v=19.
    for (const std::string& version : std::vector<std::string>{"10", "13"}) {
      // Two lanes and a 24-byte hash differ from what hash_password writes, so verification must
      // take its parameters from the stored string.
      const std::string stored = run_argon2_tool(
          "s3cret", "saltsaltsalt " + variant + " -t 2 -k 1024 -p 2 -l 24 -e -v " + version);
      ASSERT_FALSE(stored.empty());
      EXPECT_TRUE(verifies("s3cret", stored)) << stored;
      EXPECT_FALSE(verifies("s3cret!", stored)) << stored;
    }
  }
}

TEST(VerifyPassword, AStringWithoutVersionMeansNineteen) {
  // Cuts from "$v=" up to the next "$". In "$argon2id$v=19$m=64" that is five characters from
  // position 9, which leaves "$argon2id$m=64".
  const auto without_version = [](std::string stored) {
    const auto at = stored.find("$v=");
    return stored.erase(at, stored.find('$', at + 1) - at);
  };
  const auto v19 = run_argon2_tool("pw", "saltsaltsalt -id -t 1 -k 64 -p 1 -e -v 13");
  const auto v16 = run_argon2_tool("pw", "saltsaltsalt -id -t 1 -k 64 -p 1 -e -v 10");
  EXPECT_TRUE(verifies("pw", without_version(v19))) << without_version(v19);
  // This hash was computed with version 16. Read as version 19 it gives a different result, so the
  // right password no longer matches.
  EXPECT_FALSE(verifies("pw", without_version(v16))) << without_version(v16);
}

TEST(VerifyPassword, UnusableButWellFormedStringsGiveFalse) {
  // "pw" hashed by the tool with salt "saltsaltsalt", -id -t 1 -k 64 -p 1.
  const std::string good = run_argon2_tool("pw", "saltsaltsalt -id -t 1 -k 64 -p 1 -e");
  // The unchanged string must verify first; otherwise the refusals below would prove nothing about
  // the changes made to it.
  ASSERT_TRUE(verifies("pw", good));
  const std::string salt = "$c2FsdHNhbHRzYWx0";
  // Cutting at the last "$" keeps that sign, so `salt` and `hash` can be appended directly to a
  // parameter part.
  const std::string hash = good.substr(good.rfind('$'));
  // The byte counts noted below follow from four Base64 characters for three bytes: 12 characters
  // make 9 bytes and 88 make 66.
  const std::vector<std::string> cases = {
      "$scrypt$ln=15,r=8,p=1" + salt + hash,
      "$argon2$v=19$m=64,t=1,p=1" + salt + hash,
      "$argon2id$v=18$m=64,t=1,p=1" + salt + hash,
      "$argon2id$v=19$m=64,t=1,p=1" + salt,                               // no hash
      "$argon2id$v=19$m=64,t=1,p=1",                                      // neither salt nor hash
      "$argon2id$v=19$m=64,t=1" + salt + hash,                            // no lanes
      "$argon2id$v=19$m=64,t=1,p=1,x=2" + salt + hash,                    // unknown parameter
      "$argon2id$v=19$m=64,t=0,p=1" + salt + hash,                        // Argon2 refuses t=0
      "$argon2id$v=19$m=1,t=1,p=1" + salt + hash,                         // too little memory
      "$argon2id$v=19$m=sixty,t=1,p=1" + salt + hash,                     // not a number
      "$argon2id$v=19$m=64,t=1,p=1$c2FsdA" + hash,                        // salt of 4 bytes
      "$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHRzYWx0.." + hash,            // salt not Base64
      "$argon2id$v=19$m=64,t=1,p=1" + salt + "$AAAAAAAAAAAA",             // hash of 9 bytes
      "$argon2id$v=19$m=64,t=1,p=1" + salt + "$" + std::string(88, 'A'),  // 66 bytes
      "$argon2i$v=19$m=64,t=1,p=1" + salt + hash,                         // another variant
      "$argon2id$v=19$m=64,t=1,p=1,data=AAAA" + salt + hash,              // other associated data
  };
  for (const auto& stored : cases) EXPECT_FALSE(verifies("pw", stored)) << stored;
}

TEST(VerifyPassword, TextThatIsNoPhcStringIsAnError) {
  // Here the structure itself is broken, for instance by a missing first "$", an empty field, a
  // capital in the name, a parameter without a value or given twice, a blank inside the salt, or a
  // part too many. A bare trailing "$" counts as such a part.
  for (const std::string stored :
       {"", "plain text", "argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2g", "$",
        "$argon2id$$m=64", "$Argon2id$v=19", "$argon2id$v=$m=64,t=1,p=1",
        "$argon2id$v=19$m=64,t,p=1$c2FsdA$aGFzaA", "$argon2id$v=19$m=64,m=64$c2FsdA$aGFzaA",
        "$argon2id$v=19$m=64$c2Fs dA$aGFzaA", "$argon2id$v=19$m=64$c2FsdA$aGFzaA$more",
        "$argon2id$v=19$m=64$c2FsdA$aGFzaA$"}) {
    // Called directly, since verifies() would fail the test on the error expected here.
    const auto result = verify_password("pw", stored);
    ASSERT_FALSE(result.has_value()) << stored;
    EXPECT_EQ(result.error().kind(), core::DomainError::Kind::AuthFailed) << stored;
    EXPECT_TRUE(result.error().text().starts_with("parse hash: ")) << result.error().text();
  }
}

TEST(RandomTexts, TokensAndPasswordsHaveTheirFormAndDiffer) {
  const std::regex token_form("^[0-9a-f]{64}$");
  // Sixteen bytes are 128 bits. The first 21 characters take 126 of them, so the last carries two
  // bits followed by four zero bits, which leaves just A, Q, g and w.
  const std::regex password_form("^[A-Za-z0-9+/]{21}[AQgw]$");
  // Sets drop duplicates, so a final size of 20 shows that no two values were equal.
  std::set<std::string> tokens, passwords;
  for (int i = 0; i < 20; ++i) {
    const auto token = random_token();
    const auto password = random_password();
    EXPECT_TRUE(std::regex_match(token, token_form)) << token;
    EXPECT_TRUE(std::regex_match(password, password_form)) << password;
    tokens.insert(token);
    passwords.insert(password);
  }
  EXPECT_EQ(tokens.size(), 20u);
  EXPECT_EQ(passwords.size(), 20u);
}

}  // namespace
}  // namespace brevano::auth
