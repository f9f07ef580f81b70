// Pieces every endpoint group of the API uses: the company of a request, the
// "status" answer of endpoints that act, and the one place where a handler's
// Result meets the wire (a DomainError becomes the JSON error body).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/error_response.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "json/query.hpp"

namespace brevano::api {

// The query of endpoints that act on one company: `company_id`, optional.
struct CompanyQuery {
  std::optional<std::string> company_id;
};

// The company named by a request: the value trimmed of Unicode white space,
// or "default" when it is absent or blank.
std::string company_or_default(const std::optional<std::string>& company_id);

// 200 {"status":"<status>"}.
http::Response status_answer(std::string_view status);

// 200 {"id":"<id>","status":"<status>"}.
http::Response id_status_answer(std::string_view id, std::string_view status);

// A handler whose failures are DomainErrors, answered through the error body.
using ResultHandler = std::function<core::Result<http::Response>(const http::Request&)>;
http::Handler answer_errors(ResultHandler handler);

// A handler `f(const AppState&, const http::Request&) -> core::Result<http::Response>`
// bound to the shared state, its failures answered through the error body.
template <class F>
http::Handler with_state(StateHandle state, F f) {
  return answer_errors(
      [state = std::move(state), f](const http::Request& request) { return f(*state, request); });
}

}  // namespace brevano::api

namespace brevano::json {

template <>
struct QueryRecord<api::CompanyQuery> {
  static inline const auto fields =
      std::tuple{query_field("company_id", &api::CompanyQuery::company_id)};
};

}  // namespace brevano::json
