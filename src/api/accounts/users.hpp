// The endpoint group /api/v1/users: administrators list, create, change and
// delete the people who may sign in, and set their passwords. Users are
// shared by all companies. Every handler starts with the administrator
// check; the rules keep at least one active administrator and keep callers
// from demoting, deactivating or deleting themselves.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/app_state.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"
#include "storage/users.hpp"

namespace brevano::api {

// The body of POST /api/v1/users (named CreateBody in messages).
struct UserCreateBody {
  std::string username;
  std::string password;
  std::optional<std::string> email;
  bool is_admin = false;
};

// The body of PUT /api/v1/users/:id: none (absent or null) leaves a field
// unchanged.
struct UpdateBody {
  std::optional<std::string> email;
  std::optional<bool> is_admin;
  std::optional<bool> active;
};

// The body of POST /api/v1/users/:id/password.
struct PasswordBody {
  std::string password;
};

// GET, POST /api/v1/users; PUT, DELETE /api/v1/users/:id;
// POST /api/v1/users/:id/password.
http::Router users_router(StateHandle state);

// The JSON array of a user list: objects with "active", "email" (text or
// null), "id", "is_admin" and "username".
std::string user_rows_json(const std::vector<storage::UserInfo>& users);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::UserCreateBody> {
  static constexpr std::string_view name = "CreateBody";
  static inline const auto fields = std::tuple{
      required("username", &api::UserCreateBody::username),
      required("password", &api::UserCreateBody::password),
      optional("email", &api::UserCreateBody::email),
      defaulted("is_admin", &api::UserCreateBody::is_admin),
  };
};

template <>
struct Record<api::UpdateBody> {
  static constexpr std::string_view name = "UpdateBody";
  static inline const auto fields = std::tuple{
      optional("email", &api::UpdateBody::email),
      optional("is_admin", &api::UpdateBody::is_admin),
      optional("active", &api::UpdateBody::active),
  };
};

template <>
struct Record<api::PasswordBody> {
  static constexpr std::string_view name = "PasswordBody";
  static inline const auto fields = std::tuple{required("password", &api::PasswordBody::password)};
};

}  // namespace brevano::json
