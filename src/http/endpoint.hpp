// Typed endpoints: one registration names the query and body types of a
// route, and the handler takes exactly those types, so a handler that does
// not fit its route does not compile.
//
//   Response audit(const Input<AuditQuery>& in);          // query, no body
//   Response login(const Input<NoQuery, LoginBody>& in);  // JSON body
//   router.get("/audit", endpoint(audit));
//
// How a type is read is chosen by its reader: a query type through
// json::decode_query, a body type through json::decode (the first complete
// value), `NoQuery` and `NoBody` read nothing, `RawBody` takes the bytes as
// sent without a content-type test. A test or a route with its own reading
// specialises QueryReader or BodyReader for its type.
//
// Path parameters are text (in.param("id")) unless the route names a path
// type, a third parameter of Input, whose PathReader turns the parameters
// into values; it runs after every parameter has passed the UTF-8 check and
// before the query is read:
//
//   Response remove(const Input<CompanyQuery, NoBody, TextKey>& in);
//
// Everything here is pure; an Endpoint is built once and called from many
// threads.
#pragma once

#include <algorithm>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/extract.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"
#include "json/query.hpp"

namespace brevano::http {

// A route that decodes no query string (the query is not looked at).
struct NoQuery {};
// A route that reads no body.
struct NoBody {};
// A route whose body is taken as sent (uploads): no content-type test.
struct RawBody {
  std::string_view bytes;
};
// A route whose path parameters stay text.
struct NoPath {};

template <class T>
struct QueryReader {
  static std::expected<T, std::string> read(std::string_view raw) {
    return json::decode_query<T>(raw);
  }
};

template <class T>
struct BodyReader {
  static constexpr BodyKind kind = BodyKind::Json;
  static std::expected<T, JsonDecodeError> read(std::string_view body) {
    auto decoded = json::decode<T>(body);
    if (!decoded) return std::unexpected(to_decode_error(decoded.error()));
    return std::move(*decoded);
  }
};

template <>
struct BodyReader<NoBody> {
  static constexpr BodyKind kind = BodyKind::None;
};

template <>
struct BodyReader<RawBody> {
  static constexpr BodyKind kind = BodyKind::Raw;
};

// A path type's reader: the value, or the route's refusal (a 400 answer).
// Each path type specialises it.
template <class T>
struct PathReader;

// What a handler receives: the request and its decoded query, body and
// typed path parameters.
template <class Query = NoQuery, class Body = NoBody, class Path = NoPath>
struct Input {
  const Request& request;
  const Query& query;
  const Body& body;
  const Path& path;

  // The decoded path parameter of that name; empty when the route has none.
  std::string_view param(std::string_view name) const {
    return request.param(name).value_or(std::string_view());
  }
};

template <class Query = NoQuery, class Body = NoBody, class Path = NoPath>
using TypedHandler = std::function<Response(const Input<Query, Body, Path>&)>;

// How the route is run, beside its types. The lane flags name the thread
// lane a route asks for; without one, its method decides (Placement).
struct EndpointOptions {
  // May run long in CPU (an API-key check, a built-in PDF, a bank statement
  // to match), whatever its method: runs on the worker pool, never on the
  // I/O threads, and so do its own layers.
  bool worker_pool = false;
  // Holds something as large as a company's whole history in memory while
  // it computes (reports, dashboard figures, CSV exports, the lists that
  // grow with every document), or works through all of it (the ZIP export
  // renders every document): runs on the few threads of the memory-heavy
  // pool. Those keep that memory mapped from one request to the next (the
  // same report measured two to three times slower on a thread that had not
  // built one before) and bound how many such builds are held at once.
  bool memory_heavy = false;
  // The outside service the route waits on ("payments", "vies", ...): runs
  // on that service's own part of the peer lane (Placement::Peer).
  std::string peer = {};
  // With `peer`, for a route that calls it only under a setting or a body
  // field (a PDF that the company renders through vexa, a sale that asks
  // for an e-mail): whether this request does. Asked on the I/O thread once
  // the request's path parameters, query and body are read, so it may read
  // a setting but nothing slower. When it answers false, the flags above
  // and the method decide; one that throws counts as true. Without it, a
  // route with `peer` always runs on the peer lane.
  PeerWhen peer_when = {};
  // Layers of this endpoint alone, in running order, inside the router's.
  std::vector<Layer> layers = {};
  // The most body data the route takes, counted as it arrives; more is
  // refused 413 as over kBodyLimit is. Only ever lower than that.
  std::size_t body_limit = kBodyLimit;
};

namespace detail {

// The body refusal of a JSON decoding failure: 400 for broken JSON, 422 for
// a value of the wrong shape.
Response body_refusal(JsonDecodeError error);

template <class Query, class Body, class Path>
Continuation continue_with(const std::shared_ptr<const TypedHandler<Query, Body, Path>>& handler,
                           Path path, Query query) {
  return [handler, path = std::move(path), query = std::move(query)](const Request& request) {
    using In = Input<Query, Body, Path>;
    if constexpr (BodyReader<Body>::kind == BodyKind::None) {
      const NoBody body;
      return (*handler)(In{request, query, body, path});
    } else if constexpr (BodyReader<Body>::kind == BodyKind::Raw) {
      const RawBody body{request.body};
      return (*handler)(In{request, query, body, path});
    } else {
      auto body = BodyReader<Body>::read(request.body);
      if (!body) return body_refusal(std::move(body.error()));
      return (*handler)(In{request, query, *body, path});
    }
  };
}

// The typed path parameters, read from the decoded parameters.
template <class Path>
std::expected<Path, Response> read_path(const Request& request) {
  if constexpr (std::is_same_v<Path, NoPath>) {
    return NoPath{};
  } else {
    return PathReader<Path>::read(request);
  }
}

}  // namespace detail

// The endpoint of a typed handler, its types named:
// endpoint<Query, Body, Path>(f). The handler must take exactly
// Input<Query, Body, Path>.
template <class Query = NoQuery, class Body = NoBody, class Path = NoPath, class F>
requires std::is_invocable_r_v < Response, const F&, const Input<Query, Body, Path>
& > Endpoint endpoint(F handler, EndpointOptions options = {}) {
  auto shared = std::make_shared<const TypedHandler<Query, Body, Path>>(std::move(handler));
  Endpoint out;
  out.body = BodyReader<Body>::kind;
  out.worker_pool = options.worker_pool;
  out.memory_heavy = options.memory_heavy;
  out.peer = std::move(options.peer);
  out.peer_when = std::move(options.peer_when);
  out.layers = std::move(options.layers);
  out.body_limit = std::min(options.body_limit, kBodyLimit);
  out.decode_query = [shared](const Request& request) -> std::expected<Continuation, Response> {
    auto path = detail::read_path<Path>(request);
    if (!path) return std::unexpected(std::move(path.error()));
    if constexpr (std::is_same_v<Query, NoQuery>) {
      return detail::continue_with<Query, Body, Path>(shared, std::move(*path), NoQuery{});
    } else {
      auto query = QueryReader<Query>::read(request.query);
      if (!query) return std::unexpected(query_rejection_response(query.error()));
      return detail::continue_with<Query, Body, Path>(shared, std::move(*path), std::move(*query));
    }
  };
  return out;
}

// The endpoint of a typed handler function, its types taken from its
// parameter.
template <class Query, class Body, class Path>
Endpoint endpoint(Response (*handler)(const Input<Query, Body, Path>&),
                  EndpointOptions options = {}) {
  return endpoint<Query, Body, Path>(
      [handler](const Input<Query, Body, Path>& in) { return handler(in); }, std::move(options));
}

// A handler that needs neither query nor body.
inline Endpoint endpoint(Handler handler, EndpointOptions options = {}) {
  return endpoint<NoQuery, NoBody>(
      [handler = std::move(handler)](const Input<>& in) { return handler(in.request); },
      std::move(options));
}

}  // namespace brevano::http
