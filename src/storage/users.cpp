/*
 * Runs the statements on users and on their membership of the administrators' group. Plain reads
 * and one-statement writes go straight to the pool; insert_user, grant_admin, update_user and
 * delete_user open a transaction, take every step through it and commit last, so a return on an
 * error leaves before anything is kept. The helpers in the unnamed namespace hold the shared SQL,
 * and two of them are templates so that the same query runs on the pool or within a caller's read
 * transaction.
 */
#include "storage/users.hpp"

#include "core/ids.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

namespace {

constexpr std::string_view kInsertAdminGroup =
    "INSERT OR IGNORE INTO groups (id, name) VALUES ('admin', 'Admin')";
constexpr std::string_view kInsertAdminMembership =
    "INSERT OR IGNORE INTO user_groups (user_id, group_id) VALUES (?1, 'admin')";
constexpr std::string_view kDeleteAdminMembership =
    "DELETE FROM user_groups WHERE user_id = ?1 AND group_id = 'admin'";
// The user is ?1 although it stands last in the text, so callers of this and the next statement
// bind the user first and the new value second.
constexpr std::string_view kSetEmail = "UPDATE users SET email = ?2 WHERE id = ?1";
constexpr std::string_view kSetActive = "UPDATE users SET active = ?2 WHERE id = ?1";
constexpr std::string_view kCountActiveAdmins =
    "SELECT COUNT(*) FROM user_groups ug JOIN groups g ON g.id = ug.group_id JOIN users u ON "
    "u.id = ug.user_id WHERE g.name = 'Admin' AND u.active = 1";

// The two statements of a grant, inside the caller's transaction.
Result<void> add_admin_membership(Transaction& tx, std::string_view user_id) {
  // The group must exist before the membership counts: the administrator queries join `groups`,
  // and a membership without its group row would match nothing. Both inserts ignore a row that is
  // already there, which makes a repeated grant harmless.
  if (auto done = tx.execute(kInsertAdminGroup); !done) return fail(done.error());
  return as_void(tx.execute(kInsertAdminMembership, user_id));
}

// The guard's test, inside the change's own transaction.
Result<void> check_guard(Transaction& tx, AdminGuard guard) {
  if (guard == AdminGuard::None) return {};
  auto admins = tx.fetch_one(kCountActiveAdmins, [](Row& row) { return row.integer_at(0); });
  if (!admins) return fail(admins.error());
  // The count is taken before the change and so still includes an administrator about to be lost:
  // 2 leaves one and passes, 1 would leave none and is refused. The test does not know which user
  // or change is meant. With one active administrator it refuses even a new e-mail address for an
  // ordinary user, so callers pass KeepAnAdmin only for a change that takes an active
  // administrator away.
  if (*admins <= 1) return fail(core::DomainError::validation("error.user.last_admin"));
  return {};
}

constexpr std::string_view kUsername = "SELECT username FROM users WHERE id = ?1";
// A user may belong to several groups of that name; one match is enough.
constexpr std::string_view kIsAdmin =
    "SELECT 1 FROM user_groups ug JOIN groups g ON g.id = ug.group_id WHERE ug.user_id = ?1 AND "
    "g.name = 'Admin' LIMIT 1";

// On the pool or inside a read transaction.
template <class On>
Result<bool> has_row(On& on, std::string_view sql, std::string_view argument) {
  // Only the presence of a row matters, so the reader ignores its content. A failed query is
  // passed on as an error and never read as "no".
  auto found = on.fetch_optional(
      sql, [](Row&) { return true; }, argument);
  if (!found) return fail(found.error());
  return found->has_value();
}

template <class On>
Result<std::optional<std::string>> username_on(On& on, std::string_view user_id) {
  return on.fetch_optional(
      kUsername, [](Row& row) { return row.text_at(0); }, user_id);
}

Result<std::int64_t> count(Pool& pool, std::string_view sql) {
  return pool.fetch_one(sql, [](Row& row) { return row.integer_at(0); });
}

}  // namespace

// Inactive users are returned as well, so the caller has to test `active` itself before it lets
// anyone in.
Result<std::optional<LoginUser>> find_login_user(Pool& pool, std::string_view username) {
  return pool.fetch_optional(
      "SELECT id, password_hash, active FROM users WHERE username = ?1",
      [](Row& row) {
        LoginUser user;
        user.id = row.text("id");
        user.password_hash = row.text("password_hash");
        user.active = row.flag("active");
        return user;
      },
      username);
}

Result<std::optional<std::string>> username_of(Pool& pool, std::string_view user_id) {
  return username_on(pool, user_id);
}

Result<std::optional<std::string>> username_of(ReadTransaction& reading, std::string_view user_id) {
  return username_on(reading, user_id);
}

Result<bool> user_exists(Pool& pool, std::string_view user_id) {
  return has_row(pool, "SELECT 1 FROM users WHERE id = ?1", user_id);
}

// A false answer reserves nothing: another insert may take the name before the caller's own, and
// then insert_user fails.
Result<bool> username_taken(Pool& pool, std::string_view username) {
  return has_row(pool, "SELECT 1 FROM users WHERE username = ?1", username);
}

Result<std::int64_t> count_users(Pool& pool) {
  return count(pool, "SELECT COUNT(*) FROM users");
}

Result<bool> is_admin(Pool& pool, std::string_view user_id) {
  return has_row(pool, kIsAdmin, user_id);
}

Result<bool> is_admin(ReadTransaction& reading, std::string_view user_id) {
  return has_row(reading, kIsAdmin, user_id);
}

Result<std::int64_t> count_active_admins(Pool& pool) {
  return count(pool, kCountActiveAdmins);
}

// Columns are read by name, so the statement passed in must supply all five, including the
// computed is_admin.
Result<std::vector<UserInfo>> users_from_rows(Statement& rows) {
  return rows.fetch_all([](Row& row) {
    UserInfo user;
    user.id = row.text("id");
    user.username = row.text("username");
    user.email = row.optional_text("email");
    user.active = row.flag("active");
    user.is_admin = row.flag("is_admin");
    return user;
  });
}

Result<std::vector<UserInfo>> list_users(Pool& pool) {
  // EXISTS keeps one row per user; joining the memberships instead would drop users without a
  // group and repeat those with several.
  return pool.with_statement(
      "SELECT u.id, u.username, u.email, u.active, EXISTS(SELECT 1 FROM user_groups ug JOIN "
      "groups g ON g.id = ug.group_id WHERE ug.user_id = u.id AND g.name = 'Admin') AS is_admin "
      "FROM users u ORDER BY u.username",
      [](Statement& rows) { return users_from_rows(rows); });
}

Result<std::string> insert_user(Pool& pool, std::string_view username,
                                std::string_view password_hash,
                                std::optional<std::string_view> email, bool admin) {
  auto tx = pool.begin();
  if (!tx) return fail(tx.error());
  std::string id = core::new_uuid_hex();
  if (auto done = tx->execute(
          "INSERT INTO users (id, username, password_hash, email, active) VALUES (?1, ?2, ?3, "
          "?4, 1)",
          id, username, password_hash, email);
      !done) {
    return fail(done.error());
  }
  // The grant shares the transaction of the insert, so if it fails the new user is not kept
  // either.
  if (admin) {
    if (auto done = add_admin_membership(*tx, id); !done) return fail(done.error());
  }
  // The id is handed out only after the commit, so a caller never holds the id of a user that was
  // not stored.
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return id;
}

Result<void> grant_admin(Pool& pool, std::string_view user_id) {
  auto tx = pool.begin();
  if (!tx) return fail(tx.error());
  if (auto done = add_admin_membership(*tx, user_id); !done) return fail(done.error());
  return tx->commit();
}

// No guard runs here; a caller that must keep an administrator uses update_user with KeepAnAdmin.
Result<void> revoke_admin(Pool& pool, std::string_view user_id) {
  return as_void(pool.execute(kDeleteAdminMembership, user_id));
}

Result<void> update_user(Pool& pool, std::string_view user_id, const UserChanges& changes,
                         AdminGuard guard) {
  auto tx = pool.begin();
  if (!tx) return fail(tx.error());
  // The guard has to run before the writes, since it counts on the state before the change. After
  // a deactivation the user would be missing from the count, and 2 administrators would already
  // read as 1 and be refused.
  if (auto allowed = check_guard(*tx, guard); !allowed) return allowed;
  if (changes.email) {
    if (auto done = tx->execute(kSetEmail, user_id, *changes.email); !done) {
      return fail(done.error());
    }
  }
  // This asks whether a value was given, not what it is, so `active` set to false enters the
  // branch and is written. The same holds for `admin` below.
  if (changes.active) {
    if (auto done = tx->execute(kSetActive, user_id, *changes.active); !done) {
      return fail(done.error());
    }
  }
  if (changes.admin) {
    auto done = *changes.admin ? add_admin_membership(*tx, user_id)
                               : as_void(tx->execute(kDeleteAdminMembership, user_id));
    if (!done) return fail(done.error());
  }
  return tx->commit();
}

Result<void> set_user_email(Pool& pool, std::string_view user_id,
                            std::optional<std::string_view> email) {
  // Unlike in UserChanges, an empty optional here does not mean "leave as it is": it clears the
  // address.
  return as_void(pool.execute(kSetEmail, user_id, email));
}

// Only the flag changes. The session rows stay, and session_user turns them down while the user is
// inactive.
Result<void> set_user_active(Pool& pool, std::string_view user_id, bool active) {
  return as_void(pool.execute(kSetActive, user_id, active));
}

// The text is stored as given, so the caller must have hashed the password already.
Result<void> set_user_password(Pool& pool, std::string_view user_id,
                               std::string_view password_hash) {
  return as_void(
      pool.execute("UPDATE users SET password_hash = ?2 WHERE id = ?1", user_id, password_hash));
}

Result<void> delete_user(Pool& pool, std::string_view user_id, AdminGuard guard) {
  auto tx = pool.begin();
  if (!tx) return fail(tx.error());
  if (auto allowed = check_guard(*tx, guard); !allowed) return allowed;
  // Rows that refer to the user go before the user's own row, so none is left pointing at a
  // missing user. For an unknown id the three statements delete nothing and the call still
  // succeeds, provided the guard passes.
  for (const std::string_view sql :
       {"DELETE FROM sessions WHERE user_id = ?1", "DELETE FROM user_groups WHERE user_id = ?1",
        "DELETE FROM users WHERE id = ?1"}) {
    if (auto done = tx->execute(sql, user_id); !done) return fail(done.error());
  }
  return tx->commit();
}

}  // namespace brevano::storage
