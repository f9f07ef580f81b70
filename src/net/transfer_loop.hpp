// TransferLoop: any number of outbound HTTP calls in flight at once on one
// thread of its own (curl's multi interface), and timed tasks on that same
// thread. A call waiting for a slow peer holds no thread, only its socket,
// so one peer that never answers cannot hold up the calls to another.
//
// A call keeps every rule of HttpClient (see net/http_client.hpp), under the
// options of the client it is sent with, and ends with the same answer or
// error that HttpClient::send would give. Each call has a connection of its
// own: none is kept for, or shared with, another call.
//
// Callbacks and tasks run on the loop's thread, one at a time, and must not
// block: they may send further calls and add further tasks.
//
// Thread-safety: send() and at() may be called from any thread, callbacks
// included. Destroying the loop ends every call in flight and drops every
// task without running a callback; it must not happen on the loop's own
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "net/http_client.hpp"

namespace brevano::net {

class TransferLoop {
 public:
  using Done = std::function<void(HttpResult<HttpResponse>)>;
  using Task = std::function<void()>;

  // Starts the loop's thread; fails (Other) when curl cannot be set up.
  static HttpResult<std::unique_ptr<TransferLoop>> start();

  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Starts the call and returns at once; `done` gets its outcome. A request
  // that the client's rules refuse ends with that error, without traffic.
  void send(const HttpClient& client, HttpRequest request, Done done);

  // Runs `task` once `when` has come.
  void at(std::chrono::steady_clock::time_point when, Task task);

 private:
  struct Impl;
  explicit TransferLoop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevano::net
