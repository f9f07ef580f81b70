// Users and the administrators' group (`users`, `groups`, `user_groups`,
// shared by all companies). The administrators are the members of the group
// named "Admin"; the store keeps that group under the id "admin", creates it
// with the first grant and grants and revokes by that id, while every test of
// who is an administrator goes by the name. Writes that touch several rows of
// one user run in one transaction. Safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// One user of the user list.
struct UserInfo {
  std::string id;
  std::string username;
  std::optional<std::string> email;
  bool active = false;
  bool is_admin = false;

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// What the sign-in reads of a user.
struct LoginUser {
  std::string id;
  std::string password_hash;
  bool active = false;

  friend bool operator==(const LoginUser&, const LoginUser&) = default;
};

// By exact (case-sensitive) user name.
core::Result<std::optional<LoginUser>> find_login_user(Pool& pool, std::string_view username);
core::Result<std::optional<std::string>> username_of(Pool& pool, std::string_view user_id);
core::Result<std::optional<std::string>> username_of(ReadTransaction& reading,
                                                     std::string_view user_id);
core::Result<bool> user_exists(Pool& pool, std::string_view user_id);
core::Result<bool> username_taken(Pool& pool, std::string_view username);
core::Result<std::int64_t> count_users(Pool& pool);

// True when the user belongs to a group named "Admin" (whatever its id).
core::Result<bool> is_admin(Pool& pool, std::string_view user_id);
core::Result<bool> is_admin(ReadTransaction& reading, std::string_view user_id);
// Memberships of active users in groups named "Admin".
core::Result<std::int64_t> count_active_admins(Pool& pool);

// Every user, inactive ones included, by user name in byte order.
core::Result<std::vector<UserInfo>> list_users(Pool& pool);
// The rows of the user-list statement, one UserInfo per row in row order.
core::Result<std::vector<UserInfo>> users_from_rows(Statement& rows);

// Inserts an active user with a new id (32 lower-case hex digits) and, when
// `admin` is set, its membership of the administrators' group, all in one
// transaction; the new id. A taken name fails on the table's uniqueness and
// stores nothing.
core::Result<std::string> insert_user(Pool& pool, std::string_view username,
                                      std::string_view password_hash,
                                      std::optional<std::string_view> email, bool admin);
// Adds the membership (and the group when missing) in one transaction; one
// that exists stays as it is.
core::Result<void> grant_admin(Pool& pool, std::string_view user_id);
// Removes the membership with the id "admin"; none is no failure.
core::Result<void> revoke_admin(Pool& pool, std::string_view user_id);

// Whether a change of an administrator may go ahead: always (None), or only
// while more than one active administrator exists (KeepAnAdmin). The count
// runs inside the change's own transaction, under the writer lock, so two
// administrators demoting or removing each other at once cannot leave none.
enum class AdminGuard { None, KeepAnAdmin };

// One user's changes; a field left empty is not written.
struct UserChanges {
  std::optional<std::optional<std::string>> email;  // an address, or none to clear it
  std::optional<bool> active;
  std::optional<bool> admin;  // grant (with the group when missing) or revoke
};

// Writes the changes in one transaction: e-mail, active, administrator
// right, in that order. Validation "error.user.last_admin", with nothing
// written, when the guard refuses.
core::Result<void> update_user(Pool& pool, std::string_view user_id, const UserChanges& changes,
                               AdminGuard guard);

// The updates change nothing for an unknown user, which is no failure.
core::Result<void> set_user_email(Pool& pool, std::string_view user_id,
                                  std::optional<std::string_view> email);
core::Result<void> set_user_active(Pool& pool, std::string_view user_id, bool active);
core::Result<void> set_user_password(Pool& pool, std::string_view user_id,
                                     std::string_view password_hash);

// Deletes the user's sessions, memberships and row in one transaction;
// Validation "error.user.last_admin", with nothing deleted, when the guard
// refuses.
core::Result<void> delete_user(Pool& pool, std::string_view user_id,
                               AdminGuard guard = AdminGuard::None);

}  // namespace brevano::storage
