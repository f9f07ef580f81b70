// The secret cipher: credentials kept in settings are stored as
// "enc:" + hex(nonce || ciphertext || tag), ChaCha20-Poly1305 (RFC 8439) under
// one 32-byte key that only the server holds. The key comes from the
// environment variable BREVANO_SECRET or from the key file `secret.key` beside
// the database, created with a fresh random key when missing.
//
// load_secret_key runs once at start-up; the other functions keep no state
// and may run on any number of threads with the shared, read-only key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"

namespace brevano::auth {

using SecretKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

// The one hex form of the system; the cipher's stored form uses it.
using core::hex_decode;
using core::hex_encode;

// The key from BREVANO_SECRET (64 hex digits, blanks around ignored) or else
// from `key_file`. A missing key file, or one that holds no key, gets a new
// random key (written owner-only through a temporary file and a rename; a
// file that held something else is first kept as "<name>.bad-<UTC time>").
// A key file that exists but cannot be read is never replaced: that, or a bad
// file that cannot be set aside, fails with Internal and a message for the
// operator. Notices go to standard error as "[brevano-auth] ..." lines.
core::Result<SecretKey> load_secret_key(const std::filesystem::path& key_file);
// The same with the variable's value (nullopt: not set) and the notice stream
// given by the caller.
core::Result<SecretKey> load_secret_key(const std::filesystem::path& key_file,
                                        std::optional<std::string_view> env_secret,
                                        std::ostream& notices);

// "enc:" + hex of a fresh nonce, the ciphertext and the tag; Internal
// "encrypt" when the cipher fails.
core::Result<std::string> encrypt_secret(std::string_view plaintext, const SecretKey& key);

// The plaintext of a stored form ("enc:" is optional here). Internal
// "decrypt: bad hex", "decrypt: too short", "decrypt" (authentication failed)
// or "decrypt: utf8".
core::Result<std::string> decrypt_secret(std::string_view stored, const SecretKey& key);

// The clear text of a stored value: values without the exact prefix "enc:"
// are their own clear text. When decryption fails, a WARN line (target
// "brevano_auth::secret", neither value nor error) and the empty text.
std::string reveal_secret(std::string_view stored, const SecretKey& key);

// The AEAD_CHACHA20_POLY1305 construction of RFC 8439 itself: the ciphertext
// followed by the 16-byte tag (nullopt when the cipher refuses the input).
// The cipher above uses these with empty associated data.
std::optional<std::vector<std::uint8_t>> chacha20poly1305_seal(
    const SecretKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated_data,
    std::span<const std::uint8_t> plaintext);
// nullopt when `sealed` is shorter than a tag or does not authenticate.
std::optional<std::vector<std::uint8_t>> chacha20poly1305_open(
    const SecretKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated_data,
    std::span<const std::uint8_t> sealed);

}  // namespace brevano::auth
