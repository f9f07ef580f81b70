// Server: HTTP/1.1 over one io_context run by a pool of threads. Each
// connection is one coroutine that reads a request, routes it, runs the
// router's layers and the route's extraction, calls the handler and writes
// the answer, then keeps the connection for the next request. Where the
// handler runs is the route's placement (router.hpp): reads inline on the
// I/O thread; writes inline on at most half of the I/O threads, beyond that
// on the worker pool; routes flagged `worker_pool` on that bounded pool;
// routes flagged `memory_heavy` on a pool of a few threads of their own, so
// that they neither hold the worker pool nor build more than a few
// company-wide sets in memory at once; routes that name an outside service
// (`peer`) on the peer lane, where each service has threads of its own, so
// that one that never answers holds none of the threads the rest of the
// server answers with. Every pool and part of the peer lane bounds its queue
// too: a request that finds it full is answered 503 with Retry-After at
// once. Unrouted requests go to the fallback (the static files) without
// layers; a file goes from disk to the socket by sendfile(2), never whole
// into memory.
//
// Every connection has deadlines: its request head must arrive within
// `head_timeout`, a kept-alive connection may idle `idle_timeout` between
// requests, a body or an answer that makes no progress for `stall_timeout`
// ends the connection, and so does one that, `rate_grace` after it began,
// has averaged less than `min_rate` bytes a second. When descriptors run
// out, the connections waiting for a request head (sent nothing whole yet,
// or idle between requests) and those whose body has averaged under
// 10 KB/s are closed, those furthest behind that rate first, one in 16 of
// them (at least 16) at a time, so that a new client gets in; a request
// being handled or answered is never closed so. With none to close, the
// accept loop pauses and retries while the open connections go on being
// served.
//
// The bodies held at once, across all connections, take at most
// `body_budget` bytes, and those of requests that no layer admitted
// (Request::admitted) at most `stranger_body_budget` of them: a body is
// charged for the buffers it holds as its bytes arrive, counted by
// capacity, never for what it announces, and gives its share back once its
// handler is done (body_intake.hpp). A request that finds the budget spent
// is answered 503 with Retry-After, before its body and any 100 Continue
// when it cannot begin, as a full lane is. A body is at most its route's
// limit (kBodyLimit unless the route takes less), and a chunked body's
// chunk headers and trailer section have limits of their own.
//
// Requests are not logged; a 500 answer is, once, at level error under the
// target "brevano::http", with the route and the failure's debug form.
//
// start() binds and begins serving before it returns; stop() closes the
// listener and every connection and joins all threads (used by tests; the
// program itself serves until the process ends).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "http/router.hpp"

namespace brevano::http {

struct ServerOptions {
  std::string address = "127.0.0.1";     // an IPv4 or IPv6 address, no name
  std::uint16_t port = 0;                // 0: any free port, see Server::port()
  std::size_t io_threads = 0;            // 0: one per core, at least 4; half may run writes
  std::size_t blocking_threads = 0;      // worker pool; 0: 32
  std::size_t blocking_queue = 0;        // requests waiting beyond those running; 0: 256
  std::size_t memory_heavy_threads = 0;  // memory-heavy pool, queue as above; 0: 2
  std::size_t peer_threads = 0;          // per outside service on the peer lane; 0: 8
  std::size_t peer_queue = 0;            // waiting beyond those, per service; 0: 64
  std::chrono::milliseconds head_timeout{30'000};
  std::chrono::milliseconds idle_timeout{75'000};
  std::chrono::milliseconds stall_timeout{60'000};
  // A request body or an answer that has been moving for `rate_grace` must
  // have averaged at least `min_rate` bytes a second since it began.
  std::chrono::milliseconds rate_grace{20'000};
  std::size_t min_rate = 500;
  // Bytes of request bodies held at once across the server, and of those
  // what the bodies of strangers' requests (Request::admitted) may hold.
  std::size_t body_budget = std::size_t{256} << 20;
  std::size_t stranger_body_budget = std::size_t{64} << 20;
};

// Raises the soft limit of open descriptors to the hard limit, so that the
// number of connections is bounded by the deadlines rather than by a low
// default; the limit now in force.
std::uint64_t raise_descriptor_limit();

class Server {
 public:
  // Fails when the router holds a construction error, the address is not an
  // IP address, or the listener cannot be opened (the error's text says why).
  static core::Result<std::unique_ptr<Server>> start(Router router, Handler fallback,
                                                     ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (the chosen one when the options asked for 0).
  std::uint16_t port() const;
  // Blocks until stop() has been called from another thread.
  void wait();
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevano::http
