/*
 * Obtains the process's secret key and uses it to encrypt and decrypt stored text. Loading tries
 * the environment value, then the key file, and otherwise makes a new random key and tries to save
 * it. Encryption wraps ChaCha20-Poly1305 output in a prefixed hex string, which decryption takes
 * apart in reverse. Values sealed under one key open only under that same key, so loading avoids
 * replacing a key file it cannot read.
 */
#include "auth/secret.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/owner_only_file.hpp"
#include "core/text.hpp"

namespace brevano::auth {
namespace {

using core::DomainError;
using core::fail;
using core::Result;

// Marks a stored value as encrypted; reveal_secret returns text without it unchanged.
constexpr std::string_view kPrefix = "enc:";
constexpr std::string_view kLogTarget = "brevano_auth::secret";

void notice(std::ostream& out, std::string_view message) {
  out << "[brevano-auth] " << message << '\n';
  out.flush();
}

using core::is_valid_utf8;

// Trims surrounding whitespace first, so a key file ending in a newline still works. Wrong length
// and bad hex both give nullopt.
std::optional<SecretKey> key_from_text(std::string_view text) {
  const auto bytes = hex_decode(core::trim_ws(text));
  if (!bytes || bytes->size() != SecretKey{}.size()) return std::nullopt;
  SecretKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string os_error(int error_number) {
  return std::strerror(error_number);
}

// Missing and Unreadable stay apart because the loader creates a key for the first but stops with
// an error for the second.
enum class FileState { Missing, Unreadable, Read };

// error_number carries a meaning only in the Unreadable state; otherwise it is 0.
struct FileRead {
  FileState state;
  std::string content;
  int error_number = 0;
};

FileRead read_key_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    // ENOTDIR: a parent is a plain file, so the key file cannot exist.
    if (error_number == ENOENT || error_number == ENOTDIR) return {FileState::Missing, {}, 0};
    return {FileState::Unreadable, {}, error_number};
  }
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      const int error_number = errno;
      ::close(fd);
      return {FileState::Unreadable, {}, error_number};
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {FileState::Read, std::move(content), 0};
}

// Moves a key file that holds no key aside, so whatever it held can still be
// recovered. The name carries the UTC time; a number follows when that name is
// taken already.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::string base =
      fmt::format("{}.bad-{:%Y%m%dT%H%M%SZ}", path.filename().string(), fmt::gmtime(now));
  auto target = path.parent_path() / base;
  // exists follows links and reports false for a dangling one, so is_symlink is asked too; rename
  // would otherwise replace that link. The first taken name leads to the suffix "-2", then "-3".
  for (int n = 2; std::filesystem::exists(target) || std::filesystem::is_symlink(target); ++n) {
    target = path.parent_path() / fmt::format("{}-{}", base, n);
  }
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return fail(DomainError::internal(
        fmt::format("keyfile bevat geen sleutel en kon niet opzij gezet worden ({} -> {}): {}",
                    path.string(), target.string(), os_error(errno))));
  }
  return target;
}

}  // namespace

// Supplies the overload below with BREVANO_SECRET and standard error. An unset variable becomes
// nullopt, which skips the environment step without a notice.
Result<SecretKey> load_secret_key(const std::filesystem::path& key_file) {
  const char* env = std::getenv("BREVANO_SECRET");
  return load_secret_key(key_file, env ? std::optional<std::string_view>(env) : std::nullopt,
                         std::cerr);
}

Result<SecretKey> load_secret_key(const std::filesystem::path& key_file,
                                  std::optional<std::string_view> env_secret,
                                  std::ostream& notices) {
  // A usable environment key wins and the file is not touched. A value that is not valid UTF-8 is
  // passed over without a notice.
  if (env_secret && is_valid_utf8(*env_secret)) {
    if (auto key = key_from_text(*env_secret)) return *key;
    notice(notices, "BREVANO_SECRET is gezet maar geen 64 hex-tekens; keyfile wordt gebruikt");
  }

  const auto existing = read_key_file(key_file);
  if (existing.state == FileState::Unreadable) {
    // Replacing it would make every stored secret unreadable for good.
    return fail(
        DomainError::internal(fmt::format("keyfile bestaat maar is niet leesbaar ({}): {}",
                                          key_file.string(), os_error(existing.error_number))));
  }
  if (existing.state == FileState::Read) {
    if (is_valid_utf8(existing.content)) {
      if (auto key = key_from_text(existing.content)) return *key;
    }
    // Must succeed before a new key is written, or the write could destroy the old content. A
    // failure here therefore ends loading.
    const auto kept = set_aside(key_file);
    if (!kept) return fail(kept.error());
    notice(notices, fmt::format("keyfile bevatte geen sleutel; bewaard als {}", kept->string()));
  }

  SecretKey key{};
  auto fresh = core::random_bytes(key.size());
  std::copy(fresh.begin(), fresh.end(), key.begin());
  // Wipes the temporary copy of the key; the returned one stays in `key`.
  sodium_memzero(fresh.data(), fresh.size());
  if (!key_file.parent_path().empty()) {
    // A directory that could not be created shows up as a failed write below, which is reported
    // there.
    std::error_code ignored;
    std::filesystem::create_directories(key_file.parent_path(), ignored);
  }
  // The key is written whole or not at all: a crash never leaves half a key.
  if (const auto error = core::write_owner_only(key_file, hex_encode(key))) {
    // Not an error: the new key is still returned, but then exists only in memory.
    notice(notices,
           fmt::format("kon keyfile niet schrijven ({}): {}", key_file.string(), error.message()));
  }
  return key;
}

// Returns the ciphertext followed by a 16-byte tag, so 5 bytes of plaintext give 21. A nonce must
// not be used twice with the same key, and choosing it is the caller's task. Gives nullopt for
// plaintext over the cipher's limit.
std::optional<std::vector<std::uint8_t>> chacha20poly1305_seal(
    const SecretKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated_data,
    std::span<const std::uint8_t> plaintext) {
  core::ensure_sodium();
  if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return std::nullopt;
  std::vector<std::uint8_t> sealed(plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(
          sealed.data(), &length, plaintext.data(), plaintext.size(), associated_data.data(),
          associated_data.size(), nullptr, nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  sealed.resize(length);
  return sealed;
}

// Gives nullopt when the tag does not match, which happens with a different key, nonce or
// associated data as well as with altered bytes.
std::optional<std::vector<std::uint8_t>> chacha20poly1305_open(
    const SecretKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated_data,
    std::span<const std::uint8_t> sealed) {
  core::ensure_sodium();
  // Without this check the unsigned subtraction below would wrap to a huge size.
  if (sealed.size() < crypto_aead_chacha20poly1305_ietf_ABYTES) return std::nullopt;
  std::vector<std::uint8_t> plaintext(sealed.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(
          plaintext.data(), &length, nullptr, sealed.data(), sealed.size(), associated_data.data(),
          associated_data.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  plaintext.resize(length);
  return plaintext;
}

// Builds the prefix plus the hex of nonce, ciphertext and tag. For 5 bytes of text that is 12 + 5
// + 16 = 33 bytes, so 66 hex digits and 70 characters in all. The fresh nonce makes equal texts
// encrypt differently.
Result<std::string> encrypt_secret(std::string_view plaintext, const SecretKey& key) {
  Nonce nonce{};
  const auto fresh = core::random_bytes(nonce.size());
  std::copy(fresh.begin(), fresh.end(), nonce.begin());
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
  const auto sealed = chacha20poly1305_seal(key, nonce, {}, bytes);
  if (!sealed) return fail(DomainError::internal("encrypt"));
  std::vector<std::uint8_t> joined(nonce.begin(), nonce.end());
  joined.insert(joined.end(), sealed->begin(), sealed->end());
  return std::string(kPrefix) + hex_encode(joined);
}

// Accepts the value with or without the prefix, and expects the nonce in front as encrypt_secret
// puts it there.
Result<std::string> decrypt_secret(std::string_view stored, const SecretKey& key) {
  if (stored.starts_with(kPrefix)) stored.remove_prefix(kPrefix.size());
  const auto bytes = hex_decode(stored);
  if (!bytes) return fail(DomainError::internal("decrypt: bad hex"));
  // Guards the copy and subspan below. Input with a whole nonce but less than a tag passes here
  // and fails in chacha20poly1305_open.
  if (bytes->size() < Nonce{}.size()) return fail(DomainError::internal("decrypt: too short"));
  Nonce nonce{};
  std::copy_n(bytes->begin(), nonce.size(), nonce.begin());
  const auto opened =
      chacha20poly1305_open(key, nonce, {}, std::span(*bytes).subspan(nonce.size()));
  if (!opened) return fail(DomainError::internal("decrypt"));
  std::string plaintext(opened->begin(), opened->end());
  if (!is_valid_utf8(plaintext)) return fail(DomainError::internal("decrypt: utf8"));
  return plaintext;
}

// Does not report failure to its caller: a prefixed value that cannot be decrypted is logged as a
// warning and becomes an empty string. Callers that need the error use decrypt_secret.
std::string reveal_secret(std::string_view stored, const SecretKey& key) {
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  auto plaintext = decrypt_secret(stored, key);
  if (!plaintext) {
    core::target_logger(kLogTarget)
        ->warn(
            "kon een opgeslagen secret niet ontsleutelen; is data/secret.key gewijzigd of kwijt?");
    return {};
  }
  return std::move(*plaintext);
}

}  // namespace brevano::auth
