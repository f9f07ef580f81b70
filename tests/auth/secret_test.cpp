/*
 * The tests climb from the raw ChaCha20-Poly1305 cipher and hex coding to stored secrets, and then
 * to the key that encrypts them. A stored secret is "enc:" followed by the hex of nonce,
 * ciphertext and tag. decrypt_secret reports what failed, while reveal_secret gives clear text
 * back unchanged and turns a failure into an empty string with a logged warning. The key comes
 * from a valid environment value, otherwise from the key file, which is created when missing. One
 * fixture captures the log and the other works in a temporary folder and captures the notices.
 */
#include "auth/secret.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brevano::auth {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Drops whatever is not a hex digit, so test vectors can be written with spaces. Strictness has to
// be tested on hex_decode itself.
std::vector<std::uint8_t> from_hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  return hex_decode(digits).value();
}

// A file that is missing or can't be opened reads as an empty string, so a test that cares about
// the difference must also check that it exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces existing content. The stream is a temporary that closes at the end of the statement, so
// the content can be read back right after. The folder must already exist.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Fills the key with consecutive bytes, so different starting values give different keys:
// key_of(1) runs from 0x01 to 0x20.
SecretKey key_of(std::uint8_t first) {
  SecretKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

TEST(Cipher, PassesTheAeadTestVectorOfRfc8439) {
  // RFC 8439, section 2.8.2.
  const SecretKey key = key_of(0x80);
  const Nonce nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const auto aad = from_hex("50 51 52 53 c0 c1 c2 c3 c4 c5 c6 c7");
  const auto plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  // The sealed form is the ciphertext with the 16-byte tag directly after it.
  const auto expected = from_hex(
      "d3 1a 8d 34 64 8e 60 db 7b 86 af bc 53 ef 7e c2 a4 ad ed 51 29 6e 08 fe a9 e2 b5 a7 36 ee "
      "62 d6 3d be a4 5e 8c a9 67 12 82 fa fb 69 da 92 72 8b 1a 71 de 0a 9e 06 0b 29 05 d6 a5 b6 "
      "7e cd 3b 36 92 dd bd 7f 2d 77 8b 8c 98 03 ae e3 28 09 1b 58 fa b3 24 e4 fa d6 75 94 55 85 "
      "80 8b 48 31 d7 bc 3f f4 de f0 8e 4b 7a 9d e5 76 d2 65 86 ce c6 4b 61 16"
      // tag
      "1a e1 0b 59 4f 09 e2 6a 7e 90 2e cb d0 60 06 91");

  const auto sealed = chacha20poly1305_seal(key, nonce, aad, plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex_encode(*sealed), hex_encode(expected));
  EXPECT_EQ(chacha20poly1305_open(key, nonce, aad, expected), plaintext);

  auto altered = expected;
  // One flipped bit in the ciphertext must make the tag check fail. After that come missing
  // associated data and an input of 15 bytes, which is shorter than the tag alone.
  altered[5] ^= 0x01;
  EXPECT_FALSE(chacha20poly1305_open(key, nonce, aad, altered));
  EXPECT_FALSE(chacha20poly1305_open(key, nonce, {}, expected));
  EXPECT_FALSE(chacha20poly1305_open(key, nonce, aad, std::span(expected).first(15)));
}

TEST(Hex, EncodesLowerCaseAndDecodesStrictly) {
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(hex_decode("000fA0Ff"), (std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}));
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  // These are inputs a lenient number parser might accept in part: an odd digit count, a sign, a
  // leading blank or a "0x" prefix.
  for (std::string_view bad : {"0", "abc", "0g", " 0", "+1", "\xC3\xA9", "0x"}) {
    EXPECT_FALSE(hex_decode(bad)) << bad;
  }
}

// Captures what the cipher logs under its target.
class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering a name that is already taken throws in spdlog, so an existing logger has to go
    // first.
    spdlog::drop("brevano_auth::secret");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    // Level, logger name and message, without a time, so that log lines can be compared exactly.
    sink->set_pattern("%l %n %v");
    spdlog::register_logger(std::make_shared<spdlog::logger>("brevano_auth::secret", sink));
  }
  // The sink refers to log_, which dies with the fixture, so the registry must not keep the
  // logger.
  void TearDown() override { spdlog::drop("brevano_auth::secret"); }

  // Empties the buffer as well, so the next check sees just what was logged since this one.
  std::string take_log() {
    auto text = log_.str();
    log_.str("");
    return text;
  }

  const SecretKey key_ = key_of(1);
  std::ostringstream log_;
};

constexpr std::string_view kWarnLine =
    "warning brevano_auth::secret kon een opgeslagen secret niet ontsleutelen; is "
    "data/secret.key gewijzigd of kwijt?\n";

TEST_F(SecretTest, EncryptedTextsRoundTrip) {
  for (const std::string& plaintext : std::vector<std::string>{
           "", "smtp-p@ss", "sk_live_\xE2\x82\xAC\xC3\xBC", std::string(1000, 'x')}) {
    const auto first = encrypt_secret(plaintext, key_);
    const auto second = encrypt_secret(plaintext, key_);
    ASSERT_TRUE(first && second);
    // Each encryption takes a new nonce, so equal texts don't give equal stored forms.
    EXPECT_NE(*first, *second);
    // Four characters of prefix, then two hex digits for each byte of the 12-byte nonce, the
    // 16-byte tag and the text. The empty text gives 60 characters, "smtp-p@ss" with its 9 bytes
    // gives 78.
    EXPECT_EQ(first->size(), 4 + 2 * (28 + plaintext.size()));
    EXPECT_TRUE(first->starts_with("enc:"));
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_EQ(reveal_secret(*first, key_), plaintext);
    EXPECT_EQ(decrypt_secret(*second, key_), plaintext);
    // decrypt_secret also takes the hex without its prefix. reveal_secret can't, because there the
    // prefix is what tells a stored form from clear text.
    EXPECT_EQ(decrypt_secret(first->substr(4), key_), plaintext);
  }
  EXPECT_EQ(take_log(), "");
}

TEST_F(SecretTest, ClearValuesRevealAsThemselves) {
  // The prefix counts only when complete and in lower case, so these come back as they are, even
  // where hex digits follow a capitalised one.
  for (const std::string& value :
       std::vector<std::string>{"", "e", "en", "enc", "ENC:00112233", "Enc:ab", "plain secret"}) {
    EXPECT_EQ(reveal_secret(value, key_), value);
  }
  EXPECT_EQ(take_log(), "");
}

TEST_F(SecretTest, UnreadableStoredFormsRevealEmptyWithAWarning) {
  const std::string stored = encrypt_secret("hidden-value", key_).value();
  // In turn: nothing after the prefix, an odd digit count, no hex digits, 12 bytes that fill just
  // a nonce, and 29 bytes whose tag doesn't fit.
  std::vector<std::string> cases = {"enc:", "enc:abc", "enc:zz", "enc:0011223344556677889900aa",
                                    "enc:" + std::string(58, '0')};
  // Every hexadecimal digit changed in turn.
  for (std::size_t i = 4; i < stored.size(); ++i) {
    auto altered = stored;
    // Writing 0, or 1 where a 0 stood, guarantees a change. The loop thus reaches nonce,
    // ciphertext and tag alike.
    altered[i] = altered[i] == '0' ? '1' : '0';
    cases.push_back(altered);
  }
  for (const auto& value : cases) {
    EXPECT_EQ(reveal_secret(value, key_), "") << value;
    const auto log = take_log();
    EXPECT_EQ(log, kWarnLine) << value;
    EXPECT_EQ(log.find("hidden-value"), std::string::npos);
  }
  EXPECT_EQ(reveal_secret(stored, key_of(2)), "");
  EXPECT_EQ(take_log(), kWarnLine);
}

TEST_F(SecretTest, DecryptNamesWhatFailed) {
  Nonce nonce{};
  // Sealed directly with the right key, so the tag is valid and decryption gets as far as the
  // UTF-8 check.
  const auto not_utf8 = chacha20poly1305_seal(key_, nonce, {}, bytes_of("ab\xFF"));
  ASSERT_TRUE(not_utf8);
  const struct {
    std::string stored;
    std::string message;
  } cases[] = {
      {"enc:abc", "decrypt: bad hex"},
      {"enc:0g", "decrypt: bad hex"},
      {"enc:", "decrypt: too short"},
      {"0011223344556677889900", "decrypt: too short"},
      {"enc:" + std::string(24 + 30, '0'), "decrypt"},
      {"enc:" + std::string(24 + 32, '0'), "decrypt"},
      {"enc:" + hex_encode(nonce) + hex_encode(*not_utf8), "decrypt: utf8"},
  };
  for (const auto& c : cases) {
    const auto result = decrypt_secret(c.stored, key_);
    ASSERT_FALSE(result) << c.stored;
    EXPECT_EQ(result.error(), core::DomainError::internal(c.message)) << c.stored;
  }
}

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // folder.
    folder_ = fs::temp_directory_path() /
              ("brevano-key-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The "data" folder is deliberately not made here, so tests can see whether loading creates
    // it.
    file_ = folder_ / "data" / "secret.key";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The environment value is passed in explicitly, so a variable set on the machine doesn't steer
  // these tests. Clearing the notices first ties them to this one call.
  core::Result<SecretKey> load(std::optional<std::string_view> env = std::nullopt) {
    notices_.str("");
    return load_secret_key(file_, env, notices_);
  }

  // Directory order is unspecified, hence the sort; it also puts "secret.key" before
  // "secret.key.bad-...", which a test below relies on. The folder must exist, or the iterator
  // throws.
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  fs::path file_;
  std::ostringstream notices_;
};

constexpr std::string_view kEnvNotice =
    "[brevano-auth] BREVANO_SECRET is gezet maar geen 64 hex-tekens; keyfile wordt gebruikt\n";

TEST_F(KeyFileTest, AValidEnvironmentKeyWinsAndTouchesNoFile) {
  const std::string hex = hex_encode(key_of(0xA0));
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Capitals are accepted and outer white space is trimmed, including the no-break space and the
  // ideographic space of the third value.
  for (const std::string& env :
       std::vector<std::string>{hex, " \t" + upper + "\n ", "\xC2\xA0" + hex + "\xE3\x80\x80"}) {
    const auto key = load(env);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, key_of(0xA0));
    EXPECT_EQ(notices_.str(), "");
    EXPECT_FALSE(fs::exists(file_.parent_path()));
  }
}

TEST_F(KeyFileTest, TheVariableIsReadFromTheEnvironment) {
  // Each test runs in a process of its own, so setting the variable is safe.
  ASSERT_EQ(::setenv("BREVANO_SECRET", hex_encode(key_of(0x40)).c_str(), 1), 0);
  // Without the second argument the function looks up BREVANO_SECRET itself.
  const auto key = load_secret_key(file_);
  ::unsetenv("BREVANO_SECRET");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, key_of(0x40));
  EXPECT_FALSE(fs::exists(file_.parent_path()));
}

TEST_F(KeyFileTest, AnInvalidEnvironmentKeyFallsBackToTheFile) {
  const std::string hex = hex_encode(key_of(0xA0));
  // The lengths are 62, 66, 63 and 0, then 64 with a letter that is no hex digit, and 65 with a
  // blank in the middle. A variable that is set but empty therefore also gives the notice.
  for (const std::string& env : std::vector<std::string>{
           hex.substr(0, 62), hex + "00", hex.substr(0, 63), std::string(), hex.substr(0, 63) + "g",
           hex.substr(0, 32) + " " + hex.substr(32)}) {
    // Removing the folder makes each round create its file anew, so the file read below can't stem
    // from an earlier value.
    fs::remove_all(file_.parent_path());
    const auto key = load(env);
    ASSERT_TRUE(key);
    EXPECT_EQ(notices_.str(), kEnvNotice) << env;
    EXPECT_EQ(read_file(file_), hex_encode(*key));
  }
  // A value that is not UTF-8 is passed over without a word.
  fs::remove_all(file_.parent_path());
  ASSERT_TRUE(load("\xFF" + hex));
  EXPECT_EQ(notices_.str(), "");
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(KeyFileTest, AMissingFileIsCreatedOwnerOnlyAndReadNextTime) {
  const auto first = load();
  ASSERT_TRUE(first);
  EXPECT_EQ(notices_.str(), "");
  const auto text = read_file(file_);
  EXPECT_EQ(text, hex_encode(*first));
  EXPECT_EQ(text.size(), 64u);
  // Masked to the permission bits, this is mode 0600: group and others get nothing.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Writing the key must leave no temporary file behind.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"secret.key"});

  const auto second = load();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(file_), text);
}

TEST_F(KeyFileTest, AKeyWithBlanksAroundIsReadAndNotRewritten) {
  fs::create_directories(file_.parent_path());
  std::string upper = hex_encode(key_of(7));
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& content :
       std::vector<std::string>{hex_encode(key_of(7)) + "\n", " " + upper + "\r\n\t"}) {
    write_file(file_, content);
    const auto key = load();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, key_of(7));
    // The file keeps its capitals and blanks: reading normalises the key in memory only.
    EXPECT_EQ(read_file(file_), content);
    EXPECT_EQ(notices_.str(), "");
  }
}

TEST_F(KeyFileTest, AFileHoldingNoKeyIsKeptAsideAndReplaced) {
  // An empty file, a key with two digits too many and a key after bytes that are not UTF-8 all
  // count as holding no key.
  for (const std::string& content :
       std::vector<std::string>{"not a key", std::string(), hex_encode(key_of(3)) + "00",
                                "\xFF\xFE" + hex_encode(key_of(3))}) {
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_.parent_path());
    write_file(file_, content);
    const auto key = load();
    ASSERT_TRUE(key);
    EXPECT_EQ(read_file(file_), hex_encode(*key));
    const auto names = folder_entries();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with("secret.key.bad-")) << names[1];
    // The old content must survive byte for byte, since it may be all that is left of a key that
    // stored secrets were encrypted with.
    EXPECT_EQ(read_file(file_.parent_path() / names[1]), content);
    EXPECT_EQ(notices_.str(), "[brevano-auth] keyfile bevatte geen sleutel; bewaard als " +
                                  (file_.parent_path() / names[1]).string() + "\n");
  }
}

TEST_F(KeyFileTest, AKeyFileThatCannotBeReadIsNeverReplaced) {
  // Root reads any file whatever its mode, so a folder in its place stands in
  // for a file that cannot be read.
  fs::create_directories(file_);
  write_file(file_ / "inside", "kept");
  const auto key = load();
  // Loading must fail here instead of falling back to a new key, because secrets encrypted with
  // the existing key could not be read with another one.
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), core::DomainError::Kind::Internal);
  EXPECT_TRUE(key.error().text().starts_with("keyfile bestaat maar is niet leesbaar (" +
                                             file_.string() + "): "))
      << key.error().text();
  EXPECT_EQ(read_file(file_ / "inside"), "kept");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"secret.key"});
}

TEST_F(KeyFileTest, AKeyThatCannotBeWrittenServesThisRunOnly) {
  // A plain file where the folder should be: neither folder nor file can be made.
  write_file(folder_ / "data", "a file, not a folder");
  const auto first = load();
  ASSERT_TRUE(first);
  EXPECT_TRUE(notices_.str().starts_with("[brevano-auth] kon keyfile niet schrijven (" +
                                         file_.string() + "): "))
      << notices_.str();
  const auto second = load();
  ASSERT_TRUE(second);
  // Nothing was stored, so the second load generates a key of its own. What was encrypted with the
  // first can't be decrypted with it.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(folder_ / "data"), "a file, not a folder");
}

}  // namespace
}  // namespace brevano::auth
