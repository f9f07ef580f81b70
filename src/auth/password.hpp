// Password hashing and random tokens: Argon2 hashes in the PHC string form for
// passwords and API-key secrets, and random texts for secrets handed out once.
//
// Plain functions, safe on any number of threads. Hashing and verification
// run on the caller's thread and hold the hash's working memory (19 MiB with
// our settings) for the whole computation; at most half the cores compute at
// once, further callers wait for a turn. That memory is kept for the next
// computation (at most one block per computing core, wiped in between).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevano::auth {

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" with a fresh 16-byte salt.
// AuthFailed "hash: <reason>" when Argon2 refuses the input.
core::Result<std::string> hash_password(std::string_view password);

// As hash_password with a given salt instead of a random one. Exists so tests
// can compare our strings with other Argon2 implementations byte for byte.
core::Result<std::string> hash_password_with_salt(std::string_view password,
                                                  std::span<const std::uint8_t> salt);

// True when `password` matches the PHC string `stored` (argon2id, argon2i or
// argon2d; version 19 or 16, 19 when the string names none). False for a
// well-formed string we cannot use (another algorithm or version, missing
// hash, parameters Argon2 refuses). AuthFailed "parse hash: <reason>" when
// `stored` is no PHC string at all.
core::Result<bool> verify_password(std::string_view password, std::string_view stored);

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string random_token();

// 16 random bytes in unpadded standard Base64: 22 characters.
std::string random_password();

}  // namespace brevano::auth
