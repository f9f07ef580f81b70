/*
 * Stores endpoints in a tree of path segments and finds them by walking it. route() checks a
 * template, adds the nodes it needs and hangs a Path on the last one; the Paths themselves are
 * owned by `paths_`. merge() feeds another router's endpoints through route() again, so they meet
 * the same checks. When serving, match() yields a Path, from which find_endpoint() picks the
 * endpoint or method_not_allowed() builds the refusal.
 */
#include "http/router.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <tuple>

#include "http/endpoint.hpp"

namespace brevano::http {

// One place in the tree. `param_name` names the segment that leads to the `param` child, so it
// sits on the parent. `path` does not own its target and stays null where no template ends, as at
// "/a" when only "/a/b" is registered.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> fixed;
  std::string param_name;
  std::unique_ptr<Node> param;
  Path* path = nullptr;
};

namespace {

// Segments of a path that begins with "/": "/a//b/" gives a, "", b, "".
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // Needs a non-empty path; both callers test for the leading "/" first. "/" alone gives one empty
  // segment.
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Depth-first search with backtracking. With templates "/a/b" and "/:x/c", the path "/a/c" enters
// the fixed "a", finds no "c" there, and comes back to match ":x" with "a". Node is a template
// parameter because Router::Node is private and cannot be named here.
template <class Node, class Params>
Node* descend(Node& node, const std::vector<std::string_view>& segments, std::size_t at,
              Params& params) {
  if (at == segments.size()) return node.path ? &node : nullptr;
  if (auto fixed = node.fixed.find(segments[at]); fixed != node.fixed.end()) {
    if (auto* found = descend(*fixed->second, segments, at + 1, params)) return found;
  }
  if (node.param && !segments[at].empty()) {
    params.emplace_back(node.param_name, std::string(segments[at]));
    if (auto* found = descend(*node.param, segments, at + 1, params)) return found;
    // Drops the value taken for the branch that failed, or it would show up among the parameters
    // of another match.
    params.pop_back();
  }
  return nullptr;
}

}  // namespace

// The order of the tests is the precedence: a GET flagged both memory-heavy and for the worker
// pool gets MemoryHeavy. An endpoint with `peer_when` skips the first test, so its placement
// covers the requests that do not call the service.
Placement placement_of(std::string_view method, const Endpoint& endpoint) {
  if (!endpoint.peer.empty() && !endpoint.peer_when) return Placement::Peer;
  if (endpoint.memory_heavy) return Placement::MemoryHeavy;
  if (endpoint.worker_pool) return Placement::WorkerPool;
  if (method != "GET" && method != "HEAD") return Placement::Write;
  return Placement::IoThread;
}

// These four are defined here because destroying `root_` needs the complete Node. A moved-from
// router has no root, so it must not be given routes or matched again.
Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::get(std::string_view pattern, Handler handler) {
  return get(pattern, endpoint(std::move(handler)));
}
Router& Router::post(std::string_view pattern, Handler handler) {
  return post(pattern, endpoint(std::move(handler)));
}
Router& Router::put(std::string_view pattern, Handler handler) {
  return put(pattern, endpoint(std::move(handler)));
}
Router& Router::del(std::string_view pattern, Handler handler) {
  return del(pattern, endpoint(std::move(handler)));
}

Router& Router::route(std::string_view method, std::string_view pattern, Endpoint endpoint) {
  auto fail = [&](std::string what) -> Router& {
    // Only the first error is kept, and the chain of calls goes on; validate() reports it later.
    if (!error_) error_ = fmt::format("route {} {}: {}", method, pattern, what);
    return *this;
  };
  if (!pattern.starts_with('/')) return fail("template must begin with \"/\"");
  if (method.empty()) return fail("empty method");
  if (!endpoint.decode_query) return fail("no handler");
  if (endpoint.peer_when && endpoint.peer.empty()) return fail("peer_when without a peer");

  // A template refused partway may leave new nodes behind, but their `path` is null, so match()
  // never returns them.
  Node* node = root_.get();
  std::vector<std::string_view> names;
  for (const auto segment : split_segments(pattern)) {
    if (segment.starts_with(':')) {
      const auto name = segment.substr(1);
      if (name.empty()) return fail("parameter without a name");
      for (const auto seen : names) {
        if (seen == name) return fail(fmt::format("parameter {} given twice", name));
      }
      names.push_back(name);
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = std::string(name);
      } else if (node->param_name != name) {
        // Templates that share a place share its parameter node, so "/u/:id" followed by
        // "/u/:name/x" is refused.
        return fail(fmt::format("parameter :{} conflicts with :{}", name, node->param_name));
      }
      node = node->param.get();
    } else {
      auto& child = node->fixed[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  endpoint.placement = placement_of(method, endpoint);
  if (!node->path) {
    // Each Path is allocated on its own, so the pointers held by nodes stay valid as `paths_`
    // grows.
    paths_.push_back(std::make_unique<Path>(Path{std::string(pattern), {}}));
    node->path = paths_.back().get();
  }
  // On a duplicate, try_emplace leaves the endpoint registered first in place.
  auto [slot, inserted] = node->path->methods.try_emplace(std::string(method), std::move(endpoint));
  if (!inserted) return fail("method registered twice for this path");
  return *this;
}

Router& Router::merge(Router other) {
  if (other.error_ && !error_) error_ = other.error_;
  for (auto& path : other.paths_) {
    for (auto& [method, endpoint] : path->methods) {
      // The other router's own layers run outside its endpoints' layers.
      std::vector<Layer> layers = other.layers_;
      layers.insert(layers.end(), endpoint.layers.begin(), endpoint.layers.end());
      endpoint.layers = std::move(layers);
      route(method, path->pattern, std::move(endpoint));
    }
  }
  return *this;
}

Router& Router::wrap(Layer layer) {
  // Goes in front because layers run from the start of the list: wrap(A) and then wrap(B) runs B,
  // then A.
  layers_.insert(layers_.begin(), std::move(layer));
  return *this;
}

core::Result<void> Router::validate() const {
  if (error_) return core::fail(core::DomainError::internal(*error_));
  return {};
}

std::vector<Router::MethodRoute> Router::method_routes() const {
  std::vector<MethodRoute> routes;
  for (const auto& path : paths_) {
    for (const auto& [method, endpoint] : path->methods) {
      routes.push_back({method, path->pattern, &endpoint});
    }
  }
  std::sort(routes.begin(), routes.end(), [](const MethodRoute& a, const MethodRoute& b) {
    return std::tie(a.pattern, a.method) < std::tie(b.pattern, b.method);
  });
  return routes;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
  if (!path.starts_with('/')) return std::nullopt;
  const auto segments = split_segments(path);
  std::vector<std::pair<std::string, std::string>> params;
  const Node* found = descend(*root_, segments, 0, params);
  if (!found) return std::nullopt;
  // The parameters are copies and outlive `path`, but the Path pointer is valid only while the
  // router lives.
  return Match{found->path, std::move(params)};
}

const Endpoint* find_endpoint(const Router::Path& path, std::string_view method) {
  if (auto it = path.methods.find(method); it != path.methods.end()) return &it->second;
  if (method == "HEAD") {
    if (auto it = path.methods.find("GET"); it != path.methods.end()) return &it->second;
  }
  return nullptr;
}

Response method_not_allowed(const Router::Path& path) {
  std::string allow;
  for (const auto& [method, endpoint] : path.methods) {
    if (!allow.empty()) allow += ',';
    allow += method;
    // Names HEAD where GET answers it, unless it has an entry of its own. The map is sorted, so
    // GET and POST give "GET,HEAD,POST".
    if (method == "GET" && !path.methods.contains("HEAD")) allow += ",HEAD";
  }
  auto response = Response::empty(405);
  response.headers.add("Allow", std::move(allow));
  return response;
}

}  // namespace brevano::http
