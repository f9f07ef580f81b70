/*
 * Turns the authorization header of a request into the company it acts for. The layer parses the
 * token, has storage check it and notes the company on the request, where the endpoint wrapper
 * reads it back. The layer must therefore run before the handlers.
 */
#include "api/integration/api_key.hpp"

#include "core/text.hpp"
#include "http/error_response.hpp"
#include "storage/api_keys.hpp"

namespace brevano::api {

namespace {

constexpr std::string_view kScheme = "Bearer ";
constexpr std::string_view kTokenPrefix = "qvd_";
constexpr std::string_view kCompanyExtension = "company_id";

}  // namespace

std::optional<ApiKeyToken> api_key_token(const http::Headers& headers) {
  // Header names match in any case; the scheme does not.
  const auto value = headers.text("authorization");
  if (!value || !value->starts_with(kScheme)) return std::nullopt;
  const auto token = core::trim_ws(value->substr(kScheme.size()));
  if (!token.starts_with(kTokenPrefix)) return std::nullopt;
  const auto rest = token.substr(kTokenPrefix.size());
  // Split at the first "_", so "qvd_ab_c_d" gives the key id "ab" and the secret "c_d".
  const auto split = rest.find('_');
  if (split == std::string_view::npos) return std::nullopt;
  // Both parts are views into the header's text, not copies, and must not outlive it.
  return ApiKeyToken{rest.substr(0, split), rest.substr(split + 1)};
}

std::optional<std::string> api_key_company(const AppState& state, const http::Headers& headers) {
  const auto token = api_key_token(headers);
  if (!token) return std::nullopt;
  auto company = storage::authenticate_api_key(*state.pool, token->key_id, token->secret);
  if (!company) return std::nullopt;
  return std::move(*company);
}

std::optional<http::Response> require_api_key(const AppState& state, const http::Request& request) {
  auto company = api_key_company(state, request.headers);
  if (!company) return api_key_refusal();
  request.extensions.emplace_back(kCompanyExtension, std::move(*company));
  request.admitted = true;
  // No response means the request goes on to its handler.
  return std::nullopt;
}

http::Response api_key_refusal() {
  return http::error_key_response(401, "error.integration.unauthorized");
}

std::optional<std::string_view> integration_company(const http::Request& request) {
  return request.extension(kCompanyExtension);
}

}  // namespace brevano::api
