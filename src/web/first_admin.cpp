#include "web/first_admin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "auth/password.hpp"
#include "storage/users.hpp"

namespace brevano::web {

std::optional<std::string> write_owner_only(const std::filesystem::path& file,
                                            std::string_view text) {
  // O_NOFOLLOW: a planted symlink must not redirect the password elsewhere.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  std::optional<std::string> error;
  if (::fchmod(fd, 0600) != 0) error = std::strerror(errno);
  std::string bytes(text);
  bytes += '\n';
  std::size_t done = 0;
  while (!error && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0 && !error) error = std::strerror(errno);
  return error;
}

void create_first_admin(storage::Pool& pool, const std::optional<std::string>& admin_password,
                        const std::filesystem::path& password_file, spdlog::logger& log) {
  // A count that fails counts as no users: creation is then attempted.
  const auto count = pool.fetch_one("SELECT COUNT(*) FROM users",
                                    [](storage::Row& row) { return row.integer_at(0); });
  if (count && *count > 0) return;

  const bool generated = !admin_password.has_value();
  const std::string password = generated ? auth::random_password() : *admin_password;
  const auto hash = auth::hash_password(password);
  if (!hash) {
    log.error("Kon admin-wachtwoord niet hashen: {}", hash.error().display());
    return;
  }
  // The generated password is stored before the account exists, so an account
  // is never created whose password nobody can learn.
  if (generated) {
    if (const auto error = write_owner_only(password_file, password)) {
      log.error("Kon admin-wachtwoord niet opslaan in '{}': {}", password_file.string(), *error);
      return;
    }
  }
  const auto created = storage::insert_user(pool, "admin", *hash, std::nullopt, true);
  if (!created) {
    if (generated) {
      std::error_code ignored;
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
