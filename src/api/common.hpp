// Pieces every endpoint group of the API uses: the company of a request, the
// "status" answer of endpoints that act, and the typed registration of a
// handler, where its Result meets the wire (a DomainError becomes the JSON
// error body).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/endpoint.hpp"
#include "http/error_response.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"
#include "json/query.hpp"
#include "json/writer.hpp"

namespace brevano::api {

using http::Input;
using http::NoBody;
using http::NoPath;
using http::NoQuery;
using http::RawBody;

// The query of endpoints that act on one company: `company_id`, optional.
struct CompanyQuery {
  std::optional<std::string> company_id;
};

// The query of the lists that search: `company_id` and `search`, optional.
struct SearchQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> search;
};

// The company named by a request: the value trimmed of Unicode white space,
// or "default" when it is absent or blank.
std::string company_or_default(const std::optional<std::string>& company_id);

// The company named by a request whose query has `company_id`.
template <class Query, class Body, class Path>
std::string company_of(const Input<Query, Body, Path>& in) {
  return company_or_default(in.query.company_id);
}

// The path parameter `id` as text; empty when the route has none.
template <class Query, class Body, class Path>
std::string path_id(const Input<Query, Body, Path>& in) {
  return std::string(in.param("id"));
}

// The text as a JSON string, or null when there is none.
void optional_string(json::Writer& w, const std::optional<std::string>& text);

// 200 {"status":"<status>"}.
http::Response status_answer(std::string_view status);

// 200 {"id":"<id>","status":"<status>"}.
http::Response id_status_answer(std::string_view id, std::string_view status);

// 200 {"<key>":[...]}: each record written by `write_record(writer, record)`.
template <class T, class WriteRecord>
http::Response list_answer(std::string_view key, const std::vector<T>& records,
                           WriteRecord write_record) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key(key);
  w.begin_array();
  for (const auto& record : records) write_record(w, record);
  w.end_array();
  w.end_object();
  return http::Response::json(std::move(out));
}

// 200 {"<key>":[...]}: each record in its JSON form.
template <class T>
http::Response list_answer(std::string_view key, const std::vector<T>& records) {
  return list_answer(key, records,
                     [](json::Writer& w, const T& record) { json::write(w, record); });
}

// 200 {"items":[...]}, the answer of most lists.
template <class T>
http::Response items_answer(const std::vector<T>& items) {
  return list_answer("items", items);
}
template <class T, class WriteRecord>
http::Response items_answer(const std::vector<T>& items, WriteRecord write_record) {
  return list_answer("items", items, std::move(write_record));
}

// An API handler: the shared state and the typed request in, an answer or a
// DomainError (answered through the error body) out.
template <class Query, class Body, class Path = NoPath>
using ApiHandler = core::Result<http::Response> (*)(const AppState&,
                                                    const Input<Query, Body, Path>&);

// The endpoint of an API handler; its query, body and path types are the
// route's.
template <class Query, class Body, class Path>
http::Endpoint endpoint(StateHandle state, ApiHandler<Query, Body, Path> handler,
                        http::EndpointOptions options = {}) {
  return http::endpoint<Query, Body, Path>(
      [state = std::move(state), handler](const Input<Query, Body, Path>& in) {
        return http::respond(handler(*state, in));
      },
      std::move(options));
}

// The same for a callable that carries more than the state; its types are
// named, and it must take exactly them.
template <class Query, class Body, class F>
requires std::is_invocable_r_v < core::Result<http::Response>,
const F&, const AppState&,
    const Input<Query, Body>& >
        http::Endpoint endpoint(StateHandle state, F handler, http::EndpointOptions options = {}) {
  return http::endpoint<Query, Body>(
      [state = std::move(state), handler = std::move(handler)](const Input<Query, Body>& in) {
        return http::respond(handler(*state, in));
      },
      std::move(options));
}

}  // namespace brevano::api

namespace brevano::json {

template <>
struct QueryRecord<api::CompanyQuery> {
  static inline const auto fields =
      std::tuple{query_field("company_id", &api::CompanyQuery::company_id)};
};

template <>
struct QueryRecord<api::SearchQuery> {
  static inline const auto fields =
      std::tuple{query_field("company_id", &api::SearchQuery::company_id),
                 query_field("search", &api::SearchQuery::search)};
};

}  // namespace brevano::json
