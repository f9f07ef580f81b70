/*
 * Checks the user store: adding, finding, listing, changing and deleting users, and who counts as
 * an administrator. That status is not a field of the user but follows from membership of a group
 * named Admin, so several tests edit the group tables directly by SQL. Operations that touch more
 * than one table must take effect as a whole or not at all, which the last tests force by making
 * one statement fail through a trigger.
 */
#include "storage/users.hpp"

#include <gtest/gtest.h>

#include "storage/sessions.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

class UsersTest : public testing::StoreTest {
 protected:
  // Stores a made-up hash built from the name, such as "$argon2id$hash-of-anna", so that a test
  // can tell whose hash came back. On failure it reports the error and gives an empty id.
  std::string add_user(std::string_view name, bool admin = false,
                       std::optional<std::string_view> email = std::nullopt) {
    auto id = insert_user(pool(), name, "$argon2id$hash-of-" + std::string(name), email, admin);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or("");
  }
  bool admin(std::string_view id) {
    auto result = is_admin(pool(), id);
    // Tests that the query worked, not its answer; otherwise a failed query would pass for a user
    // who is no administrator.
    EXPECT_TRUE(result);
    return result.value_or(false);
  }
};

TEST_F(UsersTest, InsertedUsersAreFoundByNameAndId) {
  const auto id = add_user("anna", false, "anna@example.test");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(find_login_user(pool(), "anna").value(),
            std::optional<LoginUser>(LoginUser{id, "$argon2id$hash-of-anna", true}));
  // Names match exactly: neither another case nor, below, a trailing space finds anna.
  EXPECT_EQ(find_login_user(pool(), "Anna").value(), std::optional<LoginUser>());
  EXPECT_EQ(username_of(pool(), id).value(), std::optional<std::string>("anna"));
  EXPECT_EQ(username_of(pool(), "nobody").value(), std::optional<std::string>());
  EXPECT_EQ(user_exists(pool(), id), true);
  EXPECT_EQ(user_exists(pool(), "nobody"), false);
  EXPECT_EQ(username_taken(pool(), "anna"), true);
  EXPECT_EQ(username_taken(pool(), "anna "), false);
  EXPECT_EQ(count_users(pool()), 1);
  EXPECT_FALSE(admin(id));
}

TEST_F(UsersTest, ATakenNameStoresNothing) {
  add_user("anna");
  // The second insert asks for administrator rights while the first did not, so a row in
  // user_groups could only come from the refused one.
  const auto again = insert_user(pool(), "anna", "h", std::nullopt, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), core::DomainError::Kind::Storage);
  EXPECT_EQ(count_users(pool()), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups"), 0);
}

TEST_F(UsersTest, ListIsOrderedByNameInByteOrderWithComputedAdminFlag) {
  const auto bert = add_user("bert", true, "bert@example.test");
  const auto anna = add_user("anna");
  const auto upper = add_user("Zed");
  ASSERT_TRUE(set_user_active(pool(), anna, false));
  // Byte order puts "Zed" first because 'Z' is 90 and 'a' is 97. The users were added in another
  // order, and the two flags are active and then administrator: anna was deactivated, bert is the
  // only administrator.
  const std::vector<UserInfo> expected = {
      {upper, "Zed", std::nullopt, true, false},
      {anna, "anna", std::nullopt, false, false},
      {bert, "bert", "bert@example.test", true, true},
  };
  EXPECT_EQ(list_users(pool()), expected);
}

TEST_F(UsersTest, AdministratorsAreMembersOfTheGroupNamedAdmin) {
  // The migrations create no groups; adding the first administrator makes the one with id and name
  // below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 0);
  const auto first = add_user("first", true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE id = 'admin' AND name = 'Admin'"), 1);
  EXPECT_TRUE(admin(first));

  const auto by_name = add_user("by-name");
  const auto by_id = add_user("by-id");
  const auto lower = add_user("lower");
  // Group names need not be unique: g2 is a second Admin, and its members count as administrators
  // too. The lower-case name of g3 does not match.
  exec("INSERT INTO groups (id, name) VALUES ('g2', 'Admin'), ('g3', 'admin')");
  exec("UPDATE groups SET name = 'Admin' WHERE id = 'admin'");
  exec("INSERT INTO user_groups VALUES ('" + by_name + "', 'g2'), ('" + lower + "', 'g3')");
  exec("INSERT INTO groups (id, name) VALUES ('other', 'Staff')");
  EXPECT_TRUE(admin(by_name));
  EXPECT_FALSE(admin(lower));
  // This user was put in no group at all.
  EXPECT_FALSE(admin(by_id));

  // A group with the id "admin" but another name makes no administrator.
  exec("UPDATE groups SET name = 'Beheer' WHERE id = 'admin'");
  // The membership row of `first` is untouched; only the group's name changed, and that alone
  // takes the status away.
  EXPECT_FALSE(admin(first));
  EXPECT_EQ(count_active_admins(pool()), 1);  // by-name only
  exec("UPDATE groups SET name = 'Admin' WHERE id = 'admin'");
  // With the name restored, `first` counts again beside by-name. Deactivating by-name then brings
  // the count back to 1, since only active users are counted.
  EXPECT_EQ(count_active_admins(pool()), 2);
  ASSERT_TRUE(set_user_active(pool(), by_name, false));
  EXPECT_EQ(count_active_admins(pool()), 1);
  EXPECT_TRUE(admin(by_name));  // inactive, still a member
}

TEST_F(UsersTest, GrantAndRevokeAreIdempotent) {
  const auto id = add_user("anna");
  // Revoking works even before the user has a membership or the group exists.
  ASSERT_TRUE(revoke_admin(pool(), id));
  ASSERT_TRUE(grant_admin(pool(), id));
  ASSERT_TRUE(grant_admin(pool(), id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 1);
  EXPECT_TRUE(admin(id));
  ASSERT_TRUE(revoke_admin(pool(), id));
  EXPECT_FALSE(admin(id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 1);  // the group stays
}

TEST_F(UsersTest, UpdatesChangeOneFieldAndIgnoreUnknownUsers) {
  const auto id = add_user("anna", false, "old@example.test");
  ASSERT_TRUE(set_user_email(pool(), id, "new@example.test"));
  EXPECT_EQ(list_users(pool())->at(0).email, "new@example.test");
  // std::nullopt clears the address, so the listing shows none and not an empty text.
  ASSERT_TRUE(set_user_email(pool(), id, std::nullopt));
  EXPECT_EQ(list_users(pool())->at(0).email, std::nullopt);
  ASSERT_TRUE(set_user_password(pool(), id, "$argon2id$new"));
  EXPECT_EQ(find_login_user(pool(), "anna").value()->password_hash, "$argon2id$new");
  ASSERT_TRUE(set_user_active(pool(), id, false));
  EXPECT_FALSE(find_login_user(pool(), "anna").value()->active);
  ASSERT_TRUE(set_user_active(pool(), id, true));
  EXPECT_TRUE(find_login_user(pool(), "anna").value()->active);

  // All four calls run while the list is built, before the first check. An unknown id counts as
  // success, and the count after the loop shows that none of them added or removed a user.
  for (auto done : {set_user_email(pool(), "nobody", "x@example.test"),
                    set_user_active(pool(), "nobody", false),
                    set_user_password(pool(), "nobody", "h"), delete_user(pool(), "nobody")}) {
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(count_users(pool()), 1);
}

TEST_F(UsersTest, DeletingAUserRemovesItsSessionsAndMemberships) {
  const auto gone = add_user("gone", true);
  const auto kept = add_user("kept", true);
  // Measured from the real clock, as the lookups below also ask for the current time; an hour
  // leaves ample room for the test to run.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
  ASSERT_TRUE(insert_session(pool(), token_hash_hex("gone-token"), gone, later));
  ASSERT_TRUE(insert_session(pool(), token_hash_hex("kept-token"), kept, later));

  ASSERT_TRUE(delete_user(pool(), gone));
  EXPECT_EQ(user_exists(pool(), gone), false);
  EXPECT_EQ(
      session_user(pool(), token_hash_hex("gone-token"), std::chrono::system_clock::now()).value(),
      std::optional<std::string>());
  // Counting rows is needed besides the lookup above: a session whose user is missing is not live
  // anyway, so the lookup alone would not show that its row was removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups"), 1);
  EXPECT_EQ(
      session_user(pool(), token_hash_hex("kept-token"), std::chrono::system_clock::now()).value(),
      std::optional<std::string>(kept));
  // The name is free again.
  add_user("gone");
}

TEST_F(UsersTest, AFailingDeleteLeavesTheUserWhole) {
  const auto id = add_user("anna", true);
  ASSERT_TRUE(insert_session(pool(), token_hash_hex("t"), id,
                             std::chrono::system_clock::now() + std::chrono::hours(1)));
  // The last of the three statements fails: the first two must roll back.
  exec(
      "CREATE TRIGGER refuse_user_delete BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  const auto deleted = delete_user(pool(), id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), core::DomainError::Kind::Storage);
  // The session, the membership and the user were one row each before the delete, and must be so
  // again after it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups"), 1);
  EXPECT_EQ(count_users(pool()), 1);
}

TEST_F(UsersTest, AFailingGrantInsideInsertStoresNoUser) {
  exec(
      "CREATE TRIGGER refuse_membership BEFORE INSERT ON user_groups BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  // Passing true makes the insert grant membership as well, and there the trigger refuses. The
  // user row and any group row made on the way must both be undone.
  EXPECT_FALSE(insert_user(pool(), "anna", "h", std::nullopt, true));
  EXPECT_EQ(count_users(pool()), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 0);
  // Granting on its own has to be undone as a whole too, leaving no empty group behind.
  EXPECT_FALSE(grant_admin(pool(), "someone"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 0);
}

}  // namespace
}  // namespace brevano::storage
