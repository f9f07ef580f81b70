/*
 * Counts the users and, unless it finds some, picks a password, hashes it, stores a generated one
 * in its file and inserts the account, in that order. Each failing step logs its error and
 * returns, so the caller is not told of it.
 */
#include "web/first_admin.hpp"

#include "auth/password.hpp"
#include "core/owner_only_file.hpp"
#include "storage/users.hpp"

namespace brevano::web {

void create_first_admin(storage::Pool& pool, const std::optional<std::string>& admin_password,
                        const std::filesystem::path& password_file, spdlog::logger& log) {
  // A count that fails counts as no users: creation is then attempted.
  const auto count = storage::count_users(pool);
  if (count && *count > 0) return;

  // Decides three things further down: whether the file is written, whether it is removed after a
  // failed insert, and which closing line is logged.
  const bool generated = !admin_password.has_value();
  const std::string password = generated ? auth::random_password() : *admin_password;
  // Hashing comes before the file is written, so a failure here leaves no password file behind.
  const auto hash = auth::hash_password(password);
  if (!hash) {
    log.error("Kon admin-wachtwoord niet hashen: {}", hash.error().display());
    return;
  }
  // The generated password is stored before the account exists, so an account
  // is never created whose password nobody can learn.
  if (generated) {
    if (const auto error = core::write_owner_only(password_file, password + "\n")) {
      log.error("Kon admin-wachtwoord niet opslaan in '{}': {}", password_file.string(),
                error.message());
      return;
    }
  }
  const auto created = storage::insert_user(pool, "admin", *hash, std::nullopt, true);
  if (!created) {
    if (generated) {
      std::error_code ignored;
      // Without an account the stored password opens nothing. The error_code overload keeps a
      // failed removal from throwing, and the insert error is still logged.
      std::filesystem::remove(password_file, ignored);
    }
    log.error("Kon admin-account niet aanmaken: {}", created.error().display());
    return;
  }
  if (generated) {
    log.warn(
        "Eerste start: admin-account aangemaakt — gebruiker 'admin', wachtwoord staat in '{}' "
        "(alleen leesbaar voor de eigenaar). Wijzig dit na inloggen.",
        std::filesystem::absolute(password_file).lexically_normal().string());
  } else {
    log.warn(
        "Eerste start: admin-account aangemaakt — gebruiker 'admin', wachtwoord uit "
        "BREVANO_ADMIN_PASSWORD. Wijzig dit na inloggen.");
  }
}

}  // namespace brevano::web
