/*
 * Reads and writes a company's settings, its name and its two files, the logo and the terms. One
 * table of keys drives both settings handlers: the kind of each entry decides whether a value is
 * shown, reported as present or withheld on reading, and whether it is encrypted on writing. The
 * files share one route builder, told apart by an AssetFamily. A logo takes extra steps on upload,
 * being measured and prepared before it is stored, and its writes go through the logo cache so
 * that the PDFs follow them. Reading asks for no administrator here; every write does.
 */
#include "api/branding/branding.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "api/access.hpp"
#include "api/common.hpp"
#include "auth/secret.hpp"
#include "core/text.hpp"
#include "documents/image_decode.hpp"
#include "documents/pdf_image.hpp"
#include "json/value.hpp"
#include "storage/companies.hpp"
#include "storage/settings.hpp"

namespace brevano::api {

namespace {

using Kind = BrandingKeyKind;
using http::Response;

// A setting can be read or saved through these routes only if it is listed here, and the order is
// that of the answer. Change the size together with the entries: too small does not compile, too
// large leaves a value-initialised entry at the end that both handlers would process. A credential
// must not be listed as Text, which is returned in the clear and stored unencrypted.
constexpr std::array<BrandingKey, 42> kBrandingKeys{{
    {"company_address", Kind::Text},
    {"company_postcode_city", Kind::Text},
    {"company_vat", Kind::Text},
    {"company_commerce_nr", Kind::Text},
    {"company_iban", Kind::Text},
    {"company_email", Kind::Text},
    {"pdf_layout", Kind::Text},
    {"pdf_accent_color", Kind::Text},
    {"pdf_footer", Kind::Text},
    {"pdf_renderer", Kind::Text},
    {"vexa_url", Kind::Text},
    {"vexa_api_token", Kind::Token},
    {"ledger_enabled", Kind::Text},
    {"ledger_url", Kind::Text},
    {"ledger_api_token", Kind::Token},
    {"smtp_host", Kind::Text},
    {"smtp_port", Kind::Text},
    {"smtp_username", Kind::Text},
    {"smtp_password", Kind::Secret},
    {"smtp_from_email", Kind::Text},
    {"smtp_from_name", Kind::Text},
    {"smtp_starttls", Kind::Text},
    {"scheduler_interval_secs", Kind::Text},
    {"recurring_auto", Kind::Text},
    {"dunning_auto", Kind::Text},
    {"enable_quotes", Kind::Text},
    {"enable_orders", Kind::Text},
    {"payment_provider", Kind::Text},
    {"mollie_api_key", Kind::Secret},
    {"stripe_api_key", Kind::Secret},
    {"payment_return_url", Kind::Text},
    {"mollie_api_base", Kind::Text},
    {"stripe_api_base", Kind::Text},
    {"webhook_url", Kind::Text},
    {"webhook_secret", Kind::Secret},
    {"peppol_ap_url", Kind::Text},
    {"peppol_api_key", Kind::Secret},
    {"vies_api_base", Kind::Text},
    {"kor", Kind::Text},
    {"attach_terms", Kind::Text},
    {"sepa_creditor_id", Kind::Text},
    {"share_link_days", Kind::Text},
}};

core::Result<Response> get_branding(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  // The name belongs to the company itself and not to its settings, so it is fetched apart from
  // the table. A company without one is no error and gets the fallback below.
  auto name = storage::company_name(*state.pool, company);
  if (!name) return core::fail(name.error());
  auto has_logo = storage::has_company_asset(*state.pool, company, "logo");
  if (!has_logo) return core::fail(has_logo.error());
  auto has_terms = storage::has_company_asset(*state.pool, company, "terms");
  if (!has_terms) return core::fail(has_terms.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("company_name");
  w.string(name->value_or(""));
  for (const BrandingKey& entry : kBrandingKeys) {
    switch (entry.kind) {
      case Kind::Text:
        w.key(entry.key);
        w.string(storage::stored_setting(*state.pool, company, entry.key));
        break;
      case Kind::Secret:
        // Tells only whether something is stored: smtp_password is answered as "has_smtp_password"
        // with true or false. The test needs no decryption, because save_branding never stores a
        // blank credential.
        w.key("has_" + std::string(entry.key));
        w.boolean(!core::is_blank(storage::stored_setting(*state.pool, company, entry.key)));
        break;
      case Kind::Token:
        // Keeps the key in the answer but writes a constant, without reading the setting, so the
        // client learns neither the token nor whether there is one.
        w.key(entry.key);
        w.string("");
        break;
    }
  }
  w.key("has_logo");
  w.boolean(*has_logo);
  w.key("has_terms");
  w.boolean(*has_terms);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> save_branding(const AppState& state,
                                     const Input<CompanyQuery, json::Value>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const json::Value& body = in.body;
  // Null stands for "not sent", and the callers then leave the stored value alone. The body is
  // free-form JSON, so keys that are not looked up here are ignored without an error.
  const auto text = [&body](std::string_view key) -> const std::string* {
    const json::Value* value = body.find(key);
    return value ? value->as_string() : nullptr;
  };
  // A present query parameter wins, even when blank.
  std::optional<std::string> named = in.query.company_id;
  if (!named) {
    if (const std::string* from_body = text("company_id")) named = *from_body;
  }
  const auto company = company_or_default(named);

  // A blank name is skipped and not refused, so the rest of the body is still saved.
  if (const std::string* name = text("company_name"); name && !core::is_blank(*name)) {
    auto renamed = storage::rename_company(*state.pool, company, core::trim_ws(*name));
    if (!renamed) return core::fail(renamed.error());
  }
  // Settings are written one by one in table order, and the first failure ends the request.
  for (const BrandingKey& entry : kBrandingKeys) {
    const std::string* value = text(entry.key);
    if (value == nullptr) continue;
    std::string stored = *value;
    // Covers Secret and Token alike. Text skips this block and is stored as sent, so a blank Text
    // value does replace the old one.
    if (entry.kind != Kind::Text) {
      // No way to clear a credential here: a blank one keeps the stored value.
      if (core::is_blank(*value)) continue;
      auto sealed = auth::encrypt_secret(*value, *state.secret_key);
      if (!sealed) return core::fail(sealed.error());
      stored = std::move(*sealed);
    }
    auto written = storage::set_setting(*state.pool, company, entry.key, stored);
    if (!written) return core::fail(written.error());
  }
  return status_answer("saved");
}

// The logo and the terms: one family of routes each, told apart by this.
struct AssetFamily {
  // Serves both as the last part of the route and as the asset's name in storage. get_branding
  // asks for "logo" and "terms" by the same words, so they must change together.
  std::string_view name;
  std::array<std::string_view, 2> accepted;  // empty entries unused
  // Message key for an upload of a type not in `accepted`.
  std::string_view type_key;
  // Message key for an upload without any bytes.
  std::string_view empty_key;
  // The logo: the one file whose bytes are looked at (an image whose own
  // header names more pixels than a logo may have is refused, as every PDF
  // would pay for them), and the one the PDFs keep prepared.
  bool logo = false;
};

constexpr AssetFamily kLogo{"logo",
                            {"image/png", "image/jpeg"},
                            "error.branding.logo_type",
                            "error.branding.logo_empty",
                            true};
constexpr AssetFamily kTerms{
    "terms", {"application/pdf", ""}, "error.branding.terms_type", "error.branding.terms_empty"};

// Which image the bytes are, the bytes say, not the declared type.
bool names_too_many_pixels(std::string_view bytes) {
  // Looks at the declared dimensions only, before the costly preparation. Bytes whose size cannot
  // be read are not refused here: they go on to prepare_logo, whose error is then the answer.
  const auto size = documents::read_image_size(bytes);
  return size && documents::over_pixel_cap(size->width, size->height);
}

// Every write of a company's file, through `write`: the PDFs draw the logo
// from what they keep, so a write of it hands them what the new file makes
// (`image`, null for none). The logo has no other writer.
core::Result<void> write_file(const AppState& state, const AssetFamily& family,
                              std::string_view company,
                              std::shared_ptr<const documents::PdfImage> image,
                              const std::function<core::Result<void>()>& write) {
  // The terms have nothing prepared to keep in step, so they are written directly and `image` is
  // ignored.
  if (!family.logo) return write();
  return state.logos->replace(company, std::move(image), write);
}

// The first Content-Type without its parameters, trimmed; empty when absent
// or not text.
std::string_view declared_type(const http::Headers& headers) {
  const auto value = headers.get("Content-Type");
  if (!value || !http::is_header_text(*value)) return {};
  // "image/png; name=a" gives "image/png". Without a semicolon find returns npos, and substr then
  // takes the whole value.
  return core::trim_ws(value->substr(0, value->find(';')));
}

// The handlers keep a reference to `family` and run long after this returns, so it must be an
// object of static lifetime, as kLogo and kTerms are; a temporary would leave them dangling.
http::Router asset_routes(const StateHandle& state, const AssetFamily& family) {
  const std::string path = "/api/v1/branding/" + std::string(family.name);
  http::Router router;
  router.get(
      path,
      endpoint<CompanyQuery, NoBody>(
          state,
          [&family](const AppState& s, const Input<CompanyQuery>& in) -> core::Result<Response> {
            auto asset = storage::get_company_asset(*s.pool, company_of(in), family.name);
            if (!asset) return core::fail(asset.error());
            // A company without the file is an ordinary case, answered by a bare 404 and not by a
            // domain error.
            if (!*asset) return Response::empty(404);
            return Response::file(std::string((*asset)->data.begin(), (*asset)->data.end()),
                                  std::move((*asset)->mime));
          }));
  // A logo's upload runs on the worker pool: it prepares the logo as the
  // PDFs draw it, to weigh it (some hundreds of milliseconds for the
  // largest).
  router.post(
      path,
      endpoint<CompanyQuery, RawBody>(
          state,
          [&family](const AppState& s,
                    const Input<CompanyQuery, RawBody>& in) -> core::Result<Response> {
            if (auto admin = require_admin(s, in.request.headers); !admin) {
              return core::fail(admin.error());
            }
            const auto type = declared_type(in.request.headers);
            bool accepted = false;
            for (std::string_view allowed : family.accepted) {
              // The empty check matters: declared_type gives an empty view when the header is
              // absent, which would otherwise match an unused entry.
              accepted = accepted || (!allowed.empty() && type == allowed);
            }
            // The type is judged before the length.
            if (!accepted) {
              return core::fail(core::DomainError::validation(std::string(family.type_key)));
            }
            if (in.body.bytes.empty()) {
              return core::fail(core::DomainError::validation(std::string(family.empty_key)));
            }
            // Shared by the pixel check and the weight check, so both refusals read the same to
            // the client.
            const auto too_large = [] {
              return core::fail(core::DomainError::validation("error.branding.logo_too_large"));
            };
            if (family.logo && names_too_many_pixels(in.body.bytes)) return too_large();
            // Stays default-constructed for the terms, where write_file does not use the image.
            documents::PreparedLogo logo;
            if (family.logo) {
              auto prepared = documents::prepare_logo(in.body.bytes);
              if (!prepared) return core::fail(prepared.error());
              if (prepared->too_heavy) return too_large();
              logo = std::move(*prepared);
            }
            const auto company = company_of(in);
            const storage::Bytes bytes(in.body.bytes.begin(), in.body.bytes.end());
            // Everything that can refuse the upload has run by now, so a rejected file leaves the
            // stored one and the kept logo as they were.
            auto stored = write_file(s, family, company, std::move(logo.image), [&] {
              return storage::put_company_asset(*s.pool, company, family.name, type, bytes);
            });
            if (!stored) return core::fail(stored.error());
            return status_answer("saved");
          },
          {.worker_pool = family.logo}));
  router.del(path, endpoint<CompanyQuery, NoBody>(
                       state,
                       [&family](const AppState& s,
                                 const Input<CompanyQuery>& in) -> core::Result<Response> {
                         if (auto admin = require_admin(s, in.request.headers); !admin) {
                           return core::fail(admin.error());
                         }
                         const auto company = company_of(in);
                         // Null because no file is left to draw; for the logo this replaces what
                         // the PDFs had kept.
                         auto removed = write_file(s, family, company, nullptr, [&] {
                           return storage::delete_company_asset(*s.pool, company, family.name);
                         });
                         if (!removed) return core::fail(removed.error());
                         return status_answer("deleted");
                       }));
  return router;
}

}  // namespace

// The span views the constant table, so it stays valid for the whole run of the program.
std::span<const BrandingKey> branding_keys() {
  return kBrandingKeys;
}

http::Router branding_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/branding", endpoint(state, get_branding));
  router.put("/api/v1/branding", endpoint(state, save_branding));
  // Passing the named constants matters, since the routes refer to them for as long as they serve.
  router.merge(asset_routes(state, kLogo));
  router.merge(asset_routes(state, kTerms));
  return router;
}

}  // namespace brevano::api
