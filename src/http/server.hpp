// Server: HTTP/1.1 over one io_context run by a pool of threads. Each
// connection is one coroutine that reads a request, routes it, runs the
// router's layers and the route's extraction, calls the handler inline and
// writes the answer, then keeps the connection for the next request. Routes
// flagged `blocking` run their handler on a bounded pool instead, so slow
// outside peers never hold the I/O threads. Unrouted requests go to the
// fallback (the static files) without layers. Requests are not logged.
//
// start() binds and begins serving before it returns; stop() closes the
// listener and every connection and joins all threads (used by tests; the
// program itself serves until the process ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "http/router.hpp"

namespace brevano::http {

struct ServerOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address, no name
  std::uint16_t port = 0;             // 0: any free port, see Server::port()
  std::size_t io_threads = 0;         // 0: 2 × cores, at least 16
  std::size_t blocking_threads = 0;   // 0: 32
};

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
