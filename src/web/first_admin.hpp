// The first administrator: a start on a database without any user creates
// the account `admin` in the group `admin` ("Admin"). Never stops the start:
// every problem is one ERROR line and the start goes on without the account.
//
// A generated password is never written to the log: it goes to an owner-only
// file beside the database, and the log line names that file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "storage/db.hpp"

namespace brevano::web {

// The file that receives a generated password: beside the database.
inline constexpr std::string_view kAdminPasswordFile = "admin-password.txt";

// `admin_password` is BREVANO_ADMIN_PASSWORD as read (nullopt when absent or
// not valid UTF-8, in which case a password is generated and written to
// `password_file`, mode 0600).
void create_first_admin(storage::Pool& pool, const std::optional<std::string>& admin_password,
                        const std::filesystem::path& password_file, spdlog::logger& log);

}  // namespace brevano::web
