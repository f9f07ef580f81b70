// The company settings endpoint and the company's two files, on three paths:
//   GET, PUT        /api/v1/branding        the name, the settings table and
//                                           whether a logo and terms exist
//   GET, POST, DELETE /api/v1/branding/logo  a PNG or JPEG image
//   GET, POST, DELETE /api/v1/branding/terms a PDF
// Reading is open to every signed-in caller; writing needs an administrator.
//
// Credentials never leave the server: the five provider and transport
// secrets are answered only as "has_<key>" booleans, and the two service
// tokens (vexa, ledger) keep their own keys but always answer the empty
// text. All seven are stored through the secret cipher, and a blank value on
// saving leaves the stored one as it was.
//
// Nothing is cached and nothing runs in a transaction: each setting is one
// statement, so a save that fails part-way keeps what it wrote before.
#pragma once

#include <span>
#include <string_view>

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

enum class BrandingKeyKind {
  Text,
  // Answered as "has_<key>": whether a value is stored.
  Secret,
  // Answered under its own key as the empty text.
  Token,
};

struct BrandingKey {
  std::string_view key;
  BrandingKeyKind kind;
};

// The settings the endpoint reads and writes, in the order it does so.
std::span<const BrandingKey> branding_keys();

http::Router branding_router(StateHandle state);

}  // namespace brevano::api
