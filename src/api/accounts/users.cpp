/*
 * Manages user accounts on top of the user storage. Handlers that act on one user confirm that the
 * target exists right after the administrator check, so an unknown id is answered as not found
 * before the other rules are tested. The rules about oneself are decided here by comparing the
 * caller's id with the target's, while the last-administrator rule is handed to storage as a
 * guard. Passwords go to storage only as the hash made by auth::hash_password.
 */
#include "api/accounts/users.hpp"

#include "api/access.hpp"
#include "api/common.hpp"
#include "auth/password.hpp"
#include "core/text.hpp"
#include "json/writer.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

// Passwords are counted in UTF-8 bytes, white space included.
constexpr std::size_t kMinPasswordBytes = 8;

// A trimmed e-mail address, none when nothing is left.
std::optional<std::string> trimmed_email(const std::optional<std::string>& email) {
  // An absent address and one of nothing but white space both come out as none, so "  " is never
  // stored as an address.
  if (!email) return std::nullopt;
  const auto trimmed = core::trim_ws(*email);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

core::Result<Response> list(const AppState& state, const Input<>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  auto users = storage::list_users(*state.pool);
  if (!users) return core::fail(users.error());
  return Response::json("{\"items\":" + user_rows_json(*users) + "}");
}

core::Result<Response> create(const AppState& state, const Input<NoQuery, UserCreateBody>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto& body = in.body;
  const auto username = core::trim_ws(body.username);
  if (username.empty()) return core::fail(DomainError::validation("error.user.name_required"));
  // size() counts bytes: four "é" in UTF-8 are 8 bytes and pass, seven ASCII letters do not.
  // Unlike the name, the password is not trimmed, as the hash must cover exactly what was sent.
  if (body.password.size() < kMinPasswordBytes) {
    return core::fail(DomainError::validation("error.user.password_weak"));
  }
  // Looked up before hashing, so that a name already in use is refused without the cost of a
  // password hash.
  auto taken = storage::username_taken(*state.pool, username);
  if (!taken) return core::fail(taken.error());
  if (*taken) return core::fail(DomainError::already_exists("User", std::string(username)));
  auto hash = auth::hash_password(body.password);
  if (!hash) return core::fail(hash.error());
  const auto email = trimmed_email(body.email);
  // The optional view borrows from the local `email`, which must therefore stay alive until the
  // call returns.
  auto id = storage::insert_user(*state.pool, username, *hash,
                                 email ? std::optional<std::string_view>(*email) : std::nullopt,
                                 body.is_admin);
  if (!id) return core::fail(id.error());

  return id_status_answer(*id, "created");
}

// NotFound "User" unless the target exists.
core::Result<void> require_user(const AppState& state, std::string_view target) {
  auto exists = storage::user_exists(*state.pool, target);
  if (!exists) return core::fail(exists.error());
  if (!*exists) return core::fail(DomainError::not_found("User", std::string(target)));
  return {};
}

// A failing membership look-up counts as no administrator.
bool target_is_admin(const AppState& state, std::string_view target) {
  const auto admin = storage::is_admin(*state.pool, target);
  return admin && *admin;
}

core::Result<Response> update(const AppState& state, const Input<NoQuery, UpdateBody>& in) {
  auto caller = require_admin(state, in.request.headers);
  if (!caller) return core::fail(caller.error());
  const auto target = path_id(in);
  const auto& body = in.body;
  if (auto found = require_user(state, target); !found) return core::fail(found.error());

  // With sign-in switched off the check passes without a user, so *caller is empty and no target
  // counts as oneself.
  const bool self = *caller && **caller == target;
  const bool admin = target_is_admin(state, target);
  // An optional equals false only when it holds false: an absent is_admin or active neither
  // demotes nor deactivates. Asking to demote somebody who is no administrator is no demotion
  // either.
  const bool demotes = body.is_admin == false && admin;
  const bool deactivates = body.active == false;
  if ((demotes || deactivates) && self) {
    return core::fail(DomainError::validation("error.user.self_change"));
  }

  storage::UserChanges changes;
  // Assigned only when the body has an e-mail, so an absent one leaves the field of `changes`
  // untouched; a blank one is assigned as none.
  if (body.email) changes.email = trimmed_email(body.email);
  changes.active = body.active;
  changes.admin = body.is_admin;
  // The last-administrator rule is counted inside the change's transaction:
  // checked apart, two administrators demoting each other at once both pass.
  const auto guard = demotes || (deactivates && admin) ? storage::AdminGuard::KeepAnAdmin
                                                       : storage::AdminGuard::None;
  if (auto done = storage::update_user(*state.pool, target, changes, guard); !done) {
    return core::fail(done.error());
  }
  return status_answer("updated");
}

core::Result<Response> remove(const AppState& state, const Input<>& in) {
  auto caller = require_admin(state, in.request.headers);
  if (!caller) return core::fail(caller.error());
  const auto target = path_id(in);
  if (auto found = require_user(state, target); !found) return core::fail(found.error());
  // An empty caller must be tested first, since dereferencing it would be undefined.
  if (*caller && **caller == target) {
    return core::fail(DomainError::validation("error.user.self_delete"));
  }
  // Deleting an ordinary user cannot lower the number of administrators, so it goes without the
  // guard.
  const auto guard =
      target_is_admin(state, target) ? storage::AdminGuard::KeepAnAdmin : storage::AdminGuard::None;
  if (auto deleted = storage::delete_user(*state.pool, target, guard); !deleted) {
    return core::fail(deleted.error());
  }
  return status_answer("deleted");
}

core::Result<Response> set_password(const AppState& state, const Input<NoQuery, PasswordBody>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto target = path_id(in);
  const auto& body = in.body;
  // Tested before the length, so an unknown id with a short password is answered as not found.
  // There is no rule about oneself here: administrators may set their own password.
  if (auto found = require_user(state, target); !found) return core::fail(found.error());
  if (body.password.size() < kMinPasswordBytes) {
    return core::fail(DomainError::validation("error.user.password_weak"));
  }
  auto hash = auth::hash_password(body.password);
  if (!hash) return core::fail(hash.error());
  if (auto set = storage::set_user_password(*state.pool, target, *hash); !set) {
    return core::fail(set.error());
  }
  return status_answer("password_reset");
}

}  // namespace

std::string user_rows_json(const std::vector<storage::UserInfo>& users) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& user : users) {
    w.begin_object();
    w.key("active");
    w.boolean(user.active);
    w.key("email");
    // The key is written in both cases, so clients find "email" in every object and tell a missing
    // address by null.
    if (user.email) {
      w.string(*user.email);
    } else {
      w.null();
    }
    w.key("id");
    w.string(user.id);
    w.key("is_admin");
    w.boolean(user.is_admin);
    w.key("username");
    w.string(user.username);
    w.end_object();
  }
  w.end_array();
  return out;
}

http::Router users_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/users", endpoint(state, list));
  router.post("/api/v1/users", endpoint(state, create));
  router.put("/api/v1/users/:id", endpoint(state, update));
  router.del("/api/v1/users/:id", endpoint(state, remove));
  router.post("/api/v1/users/:id/password", endpoint(state, set_password));
  return router;
}

}  // namespace brevano::api
