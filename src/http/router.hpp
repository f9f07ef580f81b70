// Router: routes a request by its raw path and method to an endpoint.
//
// Templates are "/"-separated segments; a segment ":name" matches exactly
// one non-empty segment and hands its text to the handler under that name.
// Matching is exact and case-sensitive on the raw path (no percent-decoding
// before routing, no trailing-slash folding). A fixed segment beats a
// parameter sibling; when the fixed branch dead-ends, the parameter branch is
// tried. Each path holds one endpoint per method; a path that matches
// without the request's method is answered 405 after the router's layers.
//
// Layers are gates that run in order on routed requests only, before any
// decoding: each answers the request itself or lets it pass (the session
// check and the heavy-request limit both have that shape). A layer that
// establishes who calls may note it in the request's extensions for the
// handler (the integration API's key check notes the key's company); it
// changes nothing else. Unrouted requests go to the server's fallback (the
// static files) and pass no layer.
//
// Construction errors (a malformed template, a method given twice for one
// path, two parameter names at one place) are recorded, not thrown; the
// server refuses to start with a router that holds one.
//
// Built once before serving; matching is const and safe from many threads.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "http/extract.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brevano::http {

using Handler = std::function<Response(const Request&)>;
// A layer answers the request (a value) or lets it pass (nothing).
using Layer = std::function<std::optional<Response>(const Request&)>;

enum class BodyKind {
  None,  // the body is not read
  Json,  // content-type test, body read, then `json` decodes it (when set)
  Raw,   // body read as bytes, no content-type test (uploads)
};

// The rest of one request once its query is decoded: decodes the body that
// the server has read (when the route takes one) and runs the handler.
using Continuation = std::function<Response(const Request&)>;

// Where a request's handler (and its endpoint's own layers) run.
enum class Placement {
  // Inline on the I/O thread that read the request: reads.
  IoThread,
  // Writes, which wait at most for the database's writer lock and record
  // locks: inline on the I/O thread while fewer than half of the I/O
  // threads run one, otherwise on the worker pool. Handing every write to
  // the pool cost two thread wake-ups per request, on a 1-client
  // create + finalise about a third of its time; the cap keeps half the
  // I/O threads for health and the reads however long writes wait.
  Write,
  // The worker pool: routes that may run long in CPU (EndpointOptions::
  // worker_pool); its queue is bounded, a full one answers 503.
  WorkerPool,
  // The few threads of the memory-heavy pool (see
  // EndpointOptions::memory_heavy); its layers run on the worker pool.
  MemoryHeavy,
  // The peer lane: routes that wait on an outside service. Each service
  // (Endpoint::peer) has threads and a bounded queue of its own there, so
  // one that never answers fills only its own part: neither the worker
  // pool nor the routes of the other services. Its layers run on the
  // worker pool.
  Peer,
};

// Whether a request calls its route's outside service (see
// EndpointOptions::peer_when).
using PeerWhen = std::function<bool(const Request&)>;

// One method on one path. Built by `endpoint()` (endpoint.hpp), which ties
// the decoders to the handler's parameter types.
struct Endpoint {
  // The steps of extraction after the path parameters' UTF-8 check: the
  // route's typed path parameters, then the query. Their refusal, or the
  // continuation that holds both. Empty only in an endpoint built by hand,
  // which the router refuses.
  std::function<std::expected<Continuation, Response>(const Request&)> decode_query;
  BodyKind body = BodyKind::None;
  // The lane flags of EndpointOptions, as given.
  bool worker_pool = false;
  bool memory_heavy = false;
  std::string peer = {};
  PeerWhen peer_when = {};
  // Set by Router::route from the method and the lane flags: where the
  // request runs unless `peer_when` sends it to the peer lane.
  Placement placement = Placement::IoThread;
  // Layers of this endpoint alone, in running order, inside the router's.
  std::vector<Layer> layers = {};
  // The most body data the route takes (EndpointOptions::body_limit).
  std::size_t body_limit = kBodyLimit;
};

// Where a route runs: on the peer lane when it names an outside service
// (and does not leave that to `peer_when`), else on the memory-heavy pool
// or the worker pool when flagged so, else by its method: reads (GET, HEAD)
// inline on the I/O thread, every other method as a write.
Placement placement_of(std::string_view method, const Endpoint& endpoint);

class Router {
 public:
  // One path template with its endpoints by method.
  struct Path {
    std::string pattern;
    std::map<std::string, Endpoint, std::less<>> methods;
  };
  struct Match {
    const Path* path;
    std::vector<std::pair<std::string, std::string>> params;  // raw segment texts
  };
  // One method on one path template, as registered, with its endpoint
  // (valid while the router lives unchanged).
  struct MethodRoute {
    std::string method;
    std::string pattern;
    const Endpoint* endpoint;
  };

  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers the endpoint, its placement set by placement_of. A
  // `peer_when` without a `peer` is a construction error.
  Router& route(std::string_view method, std::string_view pattern, Endpoint endpoint);
  Router& get(std::string_view pattern, Endpoint endpoint) {
    return route("GET", pattern, std::move(endpoint));
  }
  Router& post(std::string_view pattern, Endpoint endpoint) {
    return route("POST", pattern, std::move(endpoint));
  }
  Router& put(std::string_view pattern, Endpoint endpoint) {
    return route("PUT", pattern, std::move(endpoint));
  }
  Router& del(std::string_view pattern, Endpoint endpoint) {
    return route("DELETE", pattern, std::move(endpoint));
  }
  // A handler that takes neither query nor body.
  Router& get(std::string_view pattern, Handler handler);
  Router& post(std::string_view pattern, Handler handler);
  Router& put(std::string_view pattern, Handler handler);
  Router& del(std::string_view pattern, Handler handler);

  // Takes over every route of `other`. Layers that `other` wrapped around
  // its routes stay around exactly those routes. A method that both give
  // one path is a construction error.
  Router& merge(Router other);

  // Makes `layer` the outermost layer of every routed request of this router
  // (405 answers included): the last wrapped runs first.
  Router& wrap(Layer layer);

  // The first construction error, if any.
  core::Result<void> validate() const;

  std::optional<Match> match(std::string_view path) const;
  // Layers in running order.
  const std::vector<Layer>& layers() const { return layers_; }
  std::size_t path_count() const { return paths_.size(); }
  // Every registered method route, ordered by template and then method.
  std::vector<MethodRoute> method_routes() const;

 private:
  struct Node;
  std::vector<std::unique_ptr<Path>> paths_;
  std::unique_ptr<Node> root_;
  std::vector<Layer> layers_;
  std::optional<std::string> error_;
};

// The endpoint for the request's method on a matched path: HEAD falls back
// to GET. Nothing when the path lacks the method.
const Endpoint* find_endpoint(const Router::Path& path, std::string_view method);

// The 405 answer for a matched path: empty body, `Allow` listing its methods.
Response method_not_allowed(const Router::Path& path);

}  // namespace brevano::http
