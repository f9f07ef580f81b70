// The Beast/Asio side of the server. Nothing outside src/http sees these
// headers.
#include "http/server.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "http/body_intake.hpp"
#include "http/deadlines.hpp"
#include "http/error_response.hpp"
#include "http/extract.hpp"
#include "http/framing.hpp"

namespace brevano::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
using Parser = BodyParser;

// What a connection may still read after answering early without taking the
// body: enough for the client to finish sending and read the answer instead
// of a reset, bounded so a peer cannot keep the connection forever.
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

// What one turn of sending a file may send before letting the thread's other
// connections go first.
constexpr std::size_t kFileTurn = 256 * 1024;

// How long the accept loop pauses when accepting fails (descriptors run
// out): short at first, so a freed descriptor is used soon, growing while
// the failure lasts so a long shortage costs next to nothing.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptPause = std::chrono::milliseconds(500);

// When accepting fails for want of descriptors: how many connections that
// wait for a request head or crawl through a body are shed at once, and the
// pause for their descriptors to be closed before accepting again. At least
// 16, so a burst of new clients gets in at once; one in 16 of those that
// may give way when that is more, so that finding them (a walk over every
// connection) is paid for by the many it frees. With 1,100 idle sockets
// reopened as fast as they were closed, 64 at a time answered health with a
// p99 of 24 ms, 16 at a time with 35-39 ms.
constexpr std::size_t kShedAtLeast = 16;
constexpr std::size_t kShedOneIn = 16;
constexpr auto kShedPause = std::chrono::milliseconds(1);

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// One I/O thread per core: what waits long (peers, writes beyond half the
// I/O threads) runs elsewhere, so more threads than cores only take turns
// on them. On 8 cores under wrk, 8 threads answered health 10-15% faster
// than 16 with half the p99, and 32 were slower still. At least 4, so that
// on a small machine a long read or a waiting write leaves others free.
std::size_t default_io_threads() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(4, cores);
}

bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_field_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Runs a handler, layer or fallback; an exception escaping one is a fault of
// that code, answered like any internal failure instead of ending the
// connection without a word.
template <class F>
auto guarded(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& fault) {
    return api_error_response(
        core::DomainError::internal(std::string("handler threw: ") + fault.what()));
  }
}

// The answer of a full lane: at once, so a flood of slow requests never
// queues without end.
Response busy_response() {
  auto response = error_key_response(503, "error.unavailable");
  response.headers.add("Retry-After", "1");
  return response;
}

// One line per 500 answer, so an operator sees a full disk or a broken
// database. The route's template rather than the path, so that no share
// token or other secret in a path reaches the log; never a body or header.
void log_internal_error(const Request& request, std::string_view cause) {
  const auto logger = core::target_logger(kHttpLogTarget);
  const std::string_view where = request.route.empty() ? request.path : request.route;
  logger->error("internal error on {} {}: {}", request.method, where,
                cause.empty() ? std::string_view("no cause recorded") : cause);
}

// A connection's socket with its deadline: Beast reads and writes through it
// as through the socket itself, and expires_after / expires_never arm the
// deadline that the server's sweep enforces for the next step.
class Stream {
 public:
  using executor_type = tcp::socket::executor_type;

  Stream(tcp::socket socket, Deadlines& deadlines)
      : socket_(std::move(socket)), slot_(deadlines, socket_.native_handle()) {
    // Writes are tried at once and wait only when the socket is full (see
    // write_now); the asynchronous operations work the same either way.
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  executor_type get_executor() { return socket_.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

  tcp::socket& socket() { return socket_; }
  void expires_after(std::chrono::milliseconds limit) { slot_.arm(limit); }
  // As expires_after, while waiting for a request head: the connection may
  // be shed when descriptors run out.
  void awaits_head(std::chrono::milliseconds limit) { slot_.arm_for_head(limit); }
  // False when the connection was shut down for a deadline as its step
  // completed: its request must not be handled.
  [[nodiscard]] bool expires_never() { return slot_.disarm(); }
  // A body or an answer begins, moves on and ends: held to the rate floor
  // meanwhile (see Deadlines).
  void begins(Deadlines::Flow flow) { slot_.begin_flow(flow); }
  void moved(std::size_t bytes) { slot_.moved(bytes); }
  void flow_ends() { slot_.end_flow(); }

 private:
  tcp::socket socket_;
  // Declared after the socket, so it leaves the watch before the socket
  // closes its descriptor.
  Deadlines::Slot slot_;
};

// How often the deadlines are swept: a fraction of the shortest one (the
// rate floor's grace among them), so that none fires much later than set,
// but at least 5 ms and at most a second.
std::chrono::milliseconds sweep_tick(const ServerOptions& options) {
  const auto shortest = std::min(
      {options.head_timeout, options.idle_timeout, options.stall_timeout, options.rate_grace});
  return std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
}

// Parses a head that is already whole in the buffer (it came with the
// bytes that ended the wait between requests). Beast's asynchronous read
// would complete at once too, but by posting its completion to the
// scheduler, which wakes another thread to resume the connection. False,
// with `ec` clear, when the buffer holds only part of the head.
bool parse_buffered_head(beast::flat_buffer& buffer, Parser& parser, beast::error_code& ec) {
  while (buffer.size() > 0 && !parser.is_header_done()) {
    const auto used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == bhttp::error::need_more) {
      ec = {};
      return false;
    }
    if (ec || used == 0) return false;
  }
  return parser.is_header_done();
}

// Writes what the socket takes now, without waiting, until `done` says the
// serializer has given what is wanted. True when that is all written; false
// when the socket is full (`ec` clear: the rest waits for writability) or
// the write failed (`ec` set). An asynchronous write that completes at once
// would post its completion, waking another thread for it.
template <class Serializer, class Done>
bool write_now(Stream& stream, Serializer& serializer, Done done, beast::error_code& ec) {
  while (!done()) {
    std::size_t written = 0;
    serializer.next(ec, [&](beast::error_code& failed, const auto& buffers) {
      written = stream.socket().write_some(buffers, failed);
    });
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      return false;
    }
    if (ec) return false;
    stream.moved(written);
    serializer.consume(written);
  }
  return true;
}

std::optional<Response> run_layers(const std::vector<Layer>& layers, const Request& request) {
  for (const auto& layer : layers) {
    auto answer = guarded([&]() -> std::optional<Response> { return layer(request); });
    if (answer) return answer;
  }
  return std::nullopt;
}

// Runs `call` on `pool` and resumes the awaiting coroutine on its own
// executor with the result: one post each way. (co_spawn onto the pool
// costs a further turn through the pool's scheduler, waking one more thread
// per request.) `call` must not throw: handlers and layers run guarded.
template <class F>
auto run_on(asio::thread_pool& pool, F& call) {
  using Result = std::invoke_result_t<F&>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [&pool, &call](auto handler) {
        asio::post(pool, [&call, handler = std::move(handler)]() mutable {
          auto result = call();
          const auto home = asio::get_associated_executor(handler);
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}

// One of a bounded number of places, held for its scope when taken.
class InlineSlot {
 public:
  InlineSlot(std::atomic<std::size_t>& taken, std::size_t limit) : taken_(taken) {
    held_ = taken_.fetch_add(1, std::memory_order_relaxed) < limit;
    if (!held_) taken_.fetch_sub(1, std::memory_order_relaxed);
  }
  ~InlineSlot() {
    if (held_) taken_.fetch_sub(1, std::memory_order_relaxed);
  }
  InlineSlot(const InlineSlot&) = delete;
  InlineSlot& operator=(const InlineSlot&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::atomic<std::size_t>& taken_;
  bool held_ = false;
};

// A pool of threads and the requests handed to it and not finished yet, at
// most `limit`: past it a request is answered 503 at once, so a flood of
// slow requests never queues without end.
struct Lane {
  Lane(std::size_t threads, std::size_t queue) : pool(threads), limit(threads + queue) {}
  asio::thread_pool pool;
  std::atomic<std::size_t> admitted{0};
  std::size_t limit;
};

// Whether the request calls its route's outside service. A predicate that
// throws is a fault of its own; the request then goes where waiting is safe.
bool calls_peer(const Endpoint& endpoint, const Request& request) {
  try {
    return endpoint.peer_when(request);
  } catch (const std::exception&) {
    return true;
  }
}

// Where an endpoint's own layers run: where the endpoint does, but on the
// worker pool for the memory-heavy pool and the peer lane, as they hold no
// more memory than any other layer and wait on no peer.
Placement layer_placement(Placement placement) {
  if (placement == Placement::MemoryHeavy || placement == Placement::Peer) {
    return Placement::WorkerPool;
  }
  return placement;
}

}  // namespace

struct Server::Impl {
  Router router;
  Handler fallback;
  ServerOptions options;
  // Before the io_context: the connections still in it leave the watch when
  // it is destroyed, and give back their bodies' shares.
  Deadlines deadlines;
  BodyBudget bodies;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  Lane workers;
  Lane memory_heavy;
  // The peer lane: one part per outside service that the routes name, made
  // at the start, so that a service that hangs fills its own part only.
  std::map<std::string, std::unique_ptr<Lane>, std::less<>> peers;
  // Writes running inline on I/O threads now, and how many may (half the
  // I/O threads, so the rest stay free for reads whatever writes wait on).
  std::atomic<std::size_t> inline_writes{0};
  std::size_t inline_write_limit = 0;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable stopped_signal;
  bool stopped = false;
  std::once_flag stop_once;

  Impl(Router r, Handler f, ServerOptions o)
      : router(std::move(r)),
        fallback(std::move(f)),
        options(std::move(o)),
        deadlines(sweep_tick(options), {options.rate_grace, options.min_rate}),
        bodies(options.body_budget, options.stranger_body_budget),
        workers(options.blocking_threads, options.blocking_queue),
        memory_heavy(options.memory_heavy_threads, options.blocking_queue) {
    for (const auto& route : router.method_routes()) {
      const auto& peer = route.endpoint->peer;
      if (peer.empty() || peers.contains(peer)) continue;
      peers.emplace(peer, std::make_unique<Lane>(options.peer_threads, options.peer_queue));
    }
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> sweep_loop();
  asio::awaitable<void> serve_connection(tcp::socket socket);
  asio::awaitable<bool> await_next_head(Stream& stream, beast::flat_buffer& buffer);
  asio::awaitable<std::expected<std::string, Response>> read_body(Stream& stream,
                                                                  beast::flat_buffer& buffer,
                                                                  Parser& parser,
                                                                  BodyBudget::Share& share,
                                                                  std::size_t limit);
  asio::awaitable<Response> answer(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                   Request& request);
  // Runs `call` on the lane's pool and resumes with its result; a full lane
  // answers busy at once instead.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> on_lane(Lane& lane, F call) {
    using Result = std::invoke_result_t<F&>;
    if (lane.admitted.fetch_add(1, std::memory_order_relaxed) >= lane.limit) {
      lane.admitted.fetch_sub(1, std::memory_order_relaxed);
      co_return Result(busy_response());
    }
    struct Admission {
      std::atomic<std::size_t>& count;
      ~Admission() { count.fetch_sub(1, std::memory_order_relaxed); }
    } admission{lane.admitted};
    co_return co_await run_on(lane.pool, call);
  }
  // Runs `call` where `placement` says (anything but IoThread); `peer`
  // names the part of the peer lane.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_placed(Placement placement, std::string_view peer,
                                                       F call) {
    if (placement == Placement::Write) {
      if (InlineSlot slot(inline_writes, inline_write_limit); slot) co_return call();
      co_return co_await on_lane(workers, call);
    }
    co_return co_await on_lane(lane_of(placement, peer), call);
  }
  Lane& lane_of(Placement placement, std::string_view peer) {
    if (placement == Placement::MemoryHeavy) return memory_heavy;
    if (placement == Placement::Peer) {
      // Every service a route names has its part (see the constructor).
      if (auto part = peers.find(peer); part != peers.end()) return *part->second;
    }
    return workers;
  }
  asio::awaitable<bool> write_answer(Stream& stream, const Request& request, unsigned version,
                                     bool keep_alive, Response response);
  asio::awaitable<bool> send_file(Stream& stream, const OpenFile& file);
  void stop();
};

asio::awaitable<void> Server::Impl::accept_loop() {
  asio::steady_timer pause(ioc);
  auto wait = kFirstAcceptPause;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors: connections that have not sent a whole head
      // give way, and so do bodies slower than an upload at 10 KB/s, those
      // furthest behind first, so that a new client gets in rather than
      // wait for their deadlines (idle sockets or bodies sent a byte at a
      // time would otherwise shut everyone out until then).
      if (out_of_descriptors(ec) && deadlines.shed(kShedAtLeast, kShedOneIn) > 0) {
        pause.expires_after(kShedPause);
        co_await pause.async_wait(kUseTuple);
        wait = kFirstAcceptPause;
        continue;
      }
      // Nothing to shed, or another failure: the connection stays in the
      // backlog; pause instead of spinning and try again, while the open
      // connections go on being served.
      pause.expires_after(wait);
      co_await pause.async_wait(kUseTuple);
      wait = std::min(wait * 2, kLongestAcceptPause);
      continue;
    }
    wait = kFirstAcceptPause;
    asio::co_spawn(ioc, serve_connection(std::move(socket)), asio::detached);
    // Then every connection already waiting, without a turn through the
    // scheduler for each: a turn waits behind every connection that has
    // bytes to read, and with 1,000 clients sending bodies a new client
    // waited up to a second to be taken one at a time. A failure here
    // (none waiting, or no descriptor) is met by the next wait above.
    for (;;) {
      tcp::socket waiting(ioc);
      beast::error_code failed;
      acceptor.accept(waiting, failed);
      if (failed) break;
      asio::co_spawn(ioc, serve_connection(std::move(waiting)), asio::detached);
    }
  }
}

asio::awaitable<void> Server::Impl::sweep_loop() {
  asio::steady_timer timer(ioc);
  for (;;) {
    timer.expires_after(deadlines.tick());
    auto [ec] = co_await timer.async_wait(kUseTuple);
    if (ec) co_return;
    deadlines.sweep();
  }
}

// Between two requests of a kept-alive connection: waits at most the idle
// time for the next head's first bytes. False when none came.
asio::awaitable<bool> Server::Impl::await_next_head(Stream& stream, beast::flat_buffer& buffer) {
  if (buffer.size() > 0) co_return true;
  stream.awaits_head(options.idle_timeout);
  // A small read: an idle connection should not hold a large buffer.
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(1024), kUseTuple);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

// Reads the body whole into memory taken from the body budget through
// `share` (see BodyIntake): the body, or the answer that refuses it (413 or
// 400 with their plain texts; 503 when the budget is spent).
asio::awaitable<std::expected<std::string, Response>> Server::Impl::read_body(
    Stream& stream, beast::flat_buffer& buffer, Parser& parser, BodyBudget::Share& share,
    std::size_t limit) {
  BodyIntake intake(parser, buffer, share, limit);
  if (!intake.begin()) co_return std::unexpected(busy_response());

  // The client waits for our go-ahead only now that the body is wanted.
  if (auto expect = parser.get()[bhttp::field::expect];
      parser.get().version() >= 11 && core::ascii_iequals(expect, "100-continue")) {
    bhttp::response<bhttp::empty_body> go_ahead{bhttp::status::continue_, 11};
    stream.expires_after(options.stall_timeout);
    auto [ec, n] = co_await bhttp::async_write(stream, go_ahead, kUseTuple);
    if (ec) {
      co_return std::unexpected(
          json_rejection_response({BodyRejectionKind::BodyReadFailed, ec.message()}));
    }
  }
  stream.begins(Deadlines::Flow::Body);
  for (;;) {
    const auto before = intake.size();
    const auto step = intake.parse();
    stream.moved(intake.size() - before);
    if (step == BodyIntake::Step::Whole) break;
    if (step == BodyIntake::Step::TooLarge) {
      co_return std::unexpected(json_rejection_response({BodyRejectionKind::BodyTooLarge, {}}));
    }
    if (step == BodyIntake::Step::Failed) {
      co_return std::unexpected(
          json_rejection_response({BodyRejectionKind::BodyReadFailed, intake.detail()}));
    }
    const auto room = step == BodyIntake::Step::Read ? intake.room() : std::nullopt;
    if (!room) co_return std::unexpected(busy_response());
    // Each read must make progress within the stall time, and the body as
    // a whole keep the rate floor; a slow but steady sender is fine.
    stream.expires_after(options.stall_timeout);
    auto [read_error, n] = co_await stream.async_read_some(*room, kUseTuple);
    intake.received(n, read_error);
  }
  if (!stream.expires_never()) {
    co_return std::unexpected(
        json_rejection_response({BodyRejectionKind::BodyReadFailed, "connection shut down"}));
  }
  co_return intake.take();
}

asio::awaitable<Response> Server::Impl::answer(Stream& stream, beast::flat_buffer& buffer,
                                               Parser& parser, Request& request) {
  auto match = router.match(request.path);
  if (!match) co_return guarded([&] { return fallback(request); });

  request.route = match->path->pattern;
  request.params = std::move(match->params);
  const Endpoint* endpoint = find_endpoint(*match->path, request.method);

  if (auto refused = run_layers(router.layers(), request)) co_return std::move(*refused);
  if (!endpoint) co_return method_not_allowed(*match->path);
  if (!endpoint->layers.empty()) {
    // An endpoint's own layers may be as costly as its handler (the
    // integration API's key check runs Argon2), so they run off the I/O
    // thread when it does (see layer_placement).
    // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
    auto layers = [&] { return run_layers(endpoint->layers, request); };
    std::optional<Response> refused;
    if (endpoint->placement == Placement::IoThread) {
      refused = layers();
    } else {
      refused = co_await run_placed(layer_placement(endpoint->placement), {}, layers);
    }
    if (refused) co_return std::move(*refused);
  }
  if (auto refused = decode_path(request)) co_return std::move(*refused);
  auto call = endpoint->decode_query(request);
  if (!call) co_return std::move(call.error());

  // Held until the handler is done with the body, wherever it runs.
  BodyBudget::Share share(bodies, request.admitted);
  if (endpoint->body != BodyKind::None) {
    if (endpoint->body == BodyKind::Json && !is_json_content_type(request.headers)) {
      co_return json_rejection_response({BodyRejectionKind::WrongContentType, {}});
    }
    auto body = co_await read_body(stream, buffer, parser, share, endpoint->body_limit);
    if (!body) co_return std::move(body.error());
    request.body = std::move(*body);
  }

  auto handle = [&] { return guarded([&] { return (*call)(request); }); };
  auto placement = endpoint->placement;
  if (endpoint->peer_when && calls_peer(*endpoint, request)) placement = Placement::Peer;
  Response response;
  if (placement == Placement::IoThread) {
    response = handle();
  } else {
    response = co_await run_placed(placement, endpoint->peer, handle);
  }
  // The body's memory goes now, and its share with it, rather than once a
  // slow reader has taken the answer.
  request.body = std::string();
  co_return response;
}

namespace {

// Reads and drops what the client still sends after an early answer, for a
// bounded time and amount. A coroutine of its own, so that its buffer is
// allocated only when needed, not in every connection's frame.
asio::awaitable<void> linger(Stream& stream) {
  stream.expires_after(kLingerTime);
  std::array<char, 16 * 1024> sink;
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUseTuple);
    if (ec) break;
    drained += n;
  }
}

}  // namespace

// Sends the file's bytes with sendfile(2): the kernel moves them from the
// page cache to the socket, without a copy through our memory, and a reader
// that lets the socket fill holds no thread, only a wait for writability.
// False when the connection failed, made no progress within the stall time,
// or the file shrank under us (its length is promised, so the only honest
// end is to close).
asio::awaitable<bool> Server::Impl::send_file(Stream& stream, const OpenFile& file) {
  auto& socket = stream.socket();
  beast::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return false;
  const auto size = static_cast<off_t>(file.size());
  off_t offset = 0;
  std::size_t turn = 0;
  while (offset < size) {
    const auto piece = static_cast<std::size_t>(std::min<off_t>(size - offset, kFileTurn));
    const auto sent = ::sendfile(socket.native_handle(), file.descriptor(), &offset, piece);
    if (sent > 0) {
      stream.moved(static_cast<std::size_t>(sent));
      turn += static_cast<std::size_t>(sent);
      if (turn >= kFileTurn && offset < size) {
        turn = 0;
        co_await asio::post(socket.get_executor(), asio::use_awaitable);
      }
      continue;
    }
    if (sent == 0) co_return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    turn = 0;
    stream.expires_after(options.stall_timeout);
    auto [ec_wait] = co_await socket.async_wait(tcp::socket::wait_write, kUseTuple);
    if (ec_wait) co_return false;
  }
  co_return true;
}

// Writes the answer: its head and body, or its head and then the file. Every write must make
// progress within the stall time, and the answer as a whole keep the rate floor. False when the
// connection failed.
asio::awaitable<bool> Server::Impl::write_answer(Stream& stream, const Request& request,
                                                 unsigned version, bool keep_alive,
                                                 Response response) {
  const bool head = request.method == "HEAD";
  const bool has_length =
      response.status >= 200 && response.status != 204 && response.status != 304;
  auto fill_head = [&](auto& out) {
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) out.insert(name, value);
    out.keep_alive(keep_alive);
  };
  stream.begins(Deadlines::Flow::Answer);

  if (response.disk_file) {
    const auto& file = *response.disk_file;
    bhttp::response<bhttp::empty_body> out;
    fill_head(out);
    if (has_length) out.content_length(file.size());
    bhttp::serializer<false, bhttp::empty_body> serializer(out);
    beast::error_code failed;
    write_now(
        stream, serializer, [&] { return serializer.is_done(); }, failed);
    if (failed) co_return false;
    while (!serializer.is_done()) {
      stream.expires_after(options.stall_timeout);
      auto [ec, n] = co_await bhttp::async_write_some(stream, serializer, kUseTuple);
      if (ec) co_return false;
      stream.moved(n);
    }
    if (head) co_return true;
    co_return co_await send_file(stream, file);
  }

  bhttp::response<bhttp::string_body> out;
  fill_head(out);
  const std::size_t length = response.body.size();
  if (!head) out.body() = std::move(response.body);
  if (has_length) out.content_length(length);
  bhttp::serializer<false, bhttp::string_body> serializer(out);
  if (head) serializer.split(true);
  const auto done = [&] { return head ? serializer.is_header_done() : serializer.is_done(); };
  beast::error_code failed;
  if (write_now(stream, serializer, done, failed)) co_return true;
  if (failed) co_return false;
  while (!done()) {
    stream.expires_after(options.stall_timeout);
    auto [ec, n] = co_await bhttp::async_write_some(stream, serializer, kUseTuple);
    if (ec) co_return false;
    stream.moved(n);
  }
  co_return true;
}

asio::awaitable<void> Server::Impl::serve_connection(tcp::socket socket) {
  Stream stream(std::move(socket), deadlines);
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first && !co_await await_next_head(stream, buffer)) break;
    Parser parser;
    parser.body_limit(boost::none);  // we count the body ourselves
    parser.header_limit(64 * 1024);
    // The whole head within the head time: counted from the connection's
    // start for its first request, from the first bytes for a later one.
    stream.awaits_head(options.head_timeout);
    beast::error_code read_error;
    if (!parse_buffered_head(buffer, parser, read_error) && !read_error) {
      std::size_t header_bytes = 0;
      std::tie(read_error, header_bytes) =
          co_await bhttp::async_read_header(stream, buffer, parser, kUseTuple);
    }
    if (read_error) {
      if (read_error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
          read_error != bhttp::error::end_of_stream &&
          read_error != bhttp::error::partial_message) {
        bhttp::response<bhttp::empty_body> bad{bhttp::status::bad_request, 11};
        bad.keep_alive(false);
        bad.content_length(0);
        stream.expires_after(options.stall_timeout);
        co_await bhttp::async_write(stream, bad, kUseTuple);
      }
      break;
    }
    // No deadline while the request is handled: a handler may take long.
    // A connection shut down as its head completed is not served.
    if (!stream.expires_never()) break;

    const auto& head = parser.get();
    Request request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    std::tie(request.path, request.query) = split_target(request.target);
    for (const auto& field : head) {
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    const unsigned version = head.version();
    const bool wants_keep_alive = parser.keep_alive();

    // A head whose framing a proxy could read another way is refused
    // before anything else, and the connection closed.
    const bool sound = has_sound_framing(version, request.headers);
    // (No co_await inside ?: — g++ 12 miscompiles it.)
    Response response = Response::empty(400);
    if (sound) response = co_await answer(stream, buffer, parser, request);

    // A body left unread would be taken for the next request: close instead.
    const bool unread = !sound || !parser.is_done();
    const bool keep_alive = wants_keep_alive && !unread;
    for (const auto& [name, value] : response.headers) {
      if (!is_field_name(name) || !is_field_value(value)) {
        response = api_error_response(core::DomainError::internal("invalid response header"));
        break;
      }
    }
    if (response.status == 500) log_internal_error(request, response.cause);

    if (!co_await write_answer(stream, request, version, keep_alive, std::move(response))) break;
    stream.flow_ends();

    if (!keep_alive) {
      // Let the client finish sending what we did not read, so it sees our
      // answer rather than a reset, then close.
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (unread) co_await linger(stream);
      break;
    }
  }
  // The stream closes the socket once it has left the deadline watch.
}

void Server::Impl::stop() {
  std::call_once(stop_once, [&] {
    asio::post(ioc, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
    });
    ioc.stop();
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    for (Lane* lane : {&workers, &memory_heavy}) {
      lane->pool.stop();
      lane->pool.join();
    }
    for (auto& [peer, lane] : peers) {
      lane->pool.stop();
      lane->pool.join();
    }
    std::lock_guard lock(mutex);
    stopped = true;
    stopped_signal.notify_all();
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->stop();
}

core::Result<std::unique_ptr<Server>> Server::start(Router router, Handler fallback,
                                                    ServerOptions options) {
  if (auto valid = router.validate(); !valid) return core::fail(valid.error());
  if (!fallback) fallback = [](const Request&) { return Response::empty(404); };

  beast::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return core::fail(core::DomainError::internal("not an IP address: " + options.address));

  if (options.blocking_threads == 0) options.blocking_threads = 32;
  if (options.blocking_queue == 0) options.blocking_queue = 256;
  if (options.memory_heavy_threads == 0) options.memory_heavy_threads = 2;
  if (options.peer_threads == 0) options.peer_threads = 8;
  if (options.peer_queue == 0) options.peer_queue = 64;
  auto impl = std::make_unique<Impl>(std::move(router), std::move(fallback), std::move(options));
  const tcp::endpoint endpoint(address, impl->options.port);
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); !ec) {
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // So that the accept loop can take what waits without blocking.
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return core::fail(core::DomainError::internal(ec.message()));
  impl->port = acceptor.local_endpoint().port();

  asio::co_spawn(impl->ioc, impl->accept_loop(), asio::detached);
  asio::co_spawn(impl->ioc, impl->sweep_loop(), asio::detached);
  const auto count = impl->options.io_threads ? impl->options.io_threads : default_io_threads();
  impl->inline_write_limit = count / 2;
  for (std::size_t i = 0; i < count; ++i) {
    impl->threads.emplace_back([ioc = &impl->ioc] {
      // sendfile(2) on a connection the peer or a deadline has closed raises
      // SIGPIPE, which would end the process; blocked, the call fails with
      // EPIPE like any other write here.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      ioc->run();
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
  return impl_->port;
}

void Server::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->stopped_signal.wait(lock, [&] { return impl_->stopped; });
}

void Server::stop() {
  impl_->stop();
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

}  // namespace brevano::http
