// The Beast/Asio side of the server. Nothing outside src/http sees these
// headers.
#include "http/server.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "http/error_response.hpp"
#include "http/extract.hpp"

namespace brevano::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
using Parser = bhttp::request_parser<bhttp::buffer_body>;

// What a connection may still read after answering early without taking the
// body: enough for the client to finish sending and read the answer instead
// of a reset, bounded so a peer cannot keep the connection forever.
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

// Enough threads that handlers waiting on SQLite or hashing a password do
// not stall the others, but not so many that the I/O threads crowd the
// cores: on 8 cores under wrk, 32 threads gave health a p99 twice nginx's
// and 27% fewer requests per second than 16.
std::size_t default_io_threads() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(16, 2 * cores);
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
  } catch (const std::exception&) {
    return api_error_response(core::DomainError::internal("handler threw"));
  }
}

std::optional<Response> run_layers(const std::vector<Layer>& layers, const Request& request) {
  for (const auto& layer : layers) {
    auto answer = guarded([&]() -> std::optional<Response> { return layer(request); });
    if (answer) return answer;
  }
  return std::nullopt;
}

}  // namespace

struct Server::Impl {
  Router router;
  Handler fallback;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::thread_pool blocking;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable stopped_signal;
  bool stopped = false;
  std::once_flag stop_once;

  Impl(Router r, Handler f, std::size_t blocking_threads)
      : router(std::move(r)), fallback(std::move(f)), blocking(blocking_threads) {}

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve_connection(tcp::socket socket);
  asio::awaitable<std::expected<std::string, BodyRejection>> read_body(beast::tcp_stream& stream,
                                                                       beast::flat_buffer& buffer,
                                                                       Parser& parser);
  asio::awaitable<Response> answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                   Parser& parser, Request& request);
  asio::awaitable<Response> on_blocking_pool(const Continuation& call, const Request& request);
  void stop();
};

asio::awaitable<void> Server::Impl::accept_loop() {
  asio::steady_timer pause(ioc);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(kUseTuple);
      continue;
    }
    asio::co_spawn(ioc, serve_connection(std::move(socket)), asio::detached);
  }
}

asio::awaitable<std::expected<std::string, BodyRejection>> Server::Impl::read_body(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser) {
  // The client waits for our go-ahead only now that the body is wanted.
  if (auto expect = parser.get()[bhttp::field::expect];
      parser.get().version() >= 11 && iequals(expect, "100-continue")) {
    bhttp::response<bhttp::empty_body> go_ahead{bhttp::status::continue_, 11};
    auto [ec, n] = co_await bhttp::async_write(stream, go_ahead, kUseTuple);
    if (ec)
      co_return std::unexpected(BodyRejection{BodyRejectionKind::BodyReadFailed, ec.message()});
  }
  std::string body;
  std::array<char, 64 * 1024> chunk;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, kUseTuple);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec)
      co_return std::unexpected(BodyRejection{BodyRejectionKind::BodyReadFailed, ec.message()});
    const std::size_t got = chunk.size() - parser.get().body().size;
    if (got > kBodyLimit - body.size()) {
      co_return std::unexpected(BodyRejection{BodyRejectionKind::BodyTooLarge, {}});
    }
    body.append(chunk.data(), got);
  }
  co_return body;
}

asio::awaitable<Response> Server::Impl::on_blocking_pool(const Continuation& call,
                                                         const Request& request) {
  co_return co_await asio::co_spawn(
      blocking,
      [&call, &request]() -> asio::awaitable<Response> {
        co_return guarded([&] { return call(request); });
      },
      asio::use_awaitable);
}

asio::awaitable<Response> Server::Impl::answer(beast::tcp_stream& stream,
                                               beast::flat_buffer& buffer, Parser& parser,
                                               Request& request) {
  auto match = router.match(request.path);
  if (!match) co_return guarded([&] { return fallback(request); });

  request.route = match->path->pattern;
  request.params = std::move(match->params);
  const Endpoint* endpoint = find_endpoint(*match->path, request.method);
  request.heavy = endpoint && endpoint->heavy;

  if (auto refused = run_layers(router.layers(), request)) co_return std::move(*refused);
  if (!endpoint) co_return method_not_allowed(*match->path);
  if (auto refused = run_layers(endpoint->layers, request)) co_return std::move(*refused);
  if (auto refused = decode_path(request)) co_return std::move(*refused);
  auto call = endpoint->decode_query(request);
  if (!call) co_return std::move(call.error());

  if (endpoint->body != BodyKind::None) {
    if (endpoint->body == BodyKind::Json && !is_json_content_type(request.headers)) {
      co_return json_rejection_response({BodyRejectionKind::WrongContentType, {}});
    }
    auto body = co_await read_body(stream, buffer, parser);
    if (!body) co_return json_rejection_response(body.error());
    request.body = std::move(*body);
  }

  if (endpoint->blocking) co_return co_await on_blocking_pool(*call, request);
  co_return guarded([&] { return (*call)(request); });
}

asio::awaitable<void> Server::Impl::serve_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    Parser parser;
    parser.body_limit(boost::none);  // we count the body ourselves
    parser.header_limit(64 * 1024);
    auto [read_error, header_bytes] =
        co_await bhttp::async_read_header(stream, buffer, parser, kUseTuple);
    if (read_error) {
      if (read_error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
          read_error != bhttp::error::end_of_stream &&
          read_error != bhttp::error::partial_message) {
        bhttp::response<bhttp::empty_body> bad{bhttp::status::bad_request, 11};
        bad.keep_alive(false);
        bad.content_length(0);
        co_await bhttp::async_write(stream, bad, kUseTuple);
      }
      break;
    }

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

    Response response = co_await answer(stream, buffer, parser, request);

    // A body left unread would be taken for the next request: close instead.
    const bool keep_alive = wants_keep_alive && parser.is_done();
    for (const auto& [name, value] : response.headers) {
      if (!is_field_name(name) || !is_field_value(value)) {
        response = api_error_response(core::DomainError::internal("invalid response header"));
        break;
      }
    }

    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) out.insert(name, value);
    const std::size_t length = response.body.size();
    if (request.method != "HEAD") out.body() = std::move(response.body);
    if (response.status >= 200 && response.status != 204 && response.status != 304) {
      out.content_length(length);
    }
    out.keep_alive(keep_alive);

    bhttp::serializer<false, bhttp::string_body> serializer(out);
    if (request.method == "HEAD") serializer.split(true);
    auto [write_error, written] =
        request.method == "HEAD" ? co_await bhttp::async_write_header(stream, serializer, kUseTuple)
                                 : co_await bhttp::async_write(stream, serializer, kUseTuple);
    if (write_error) break;

    if (!keep_alive) {
      // Let the client finish sending what we did not read, so it sees our
      // answer rather than a reset, then close.
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (!parser.is_done()) {
        stream.expires_after(kLingerTime);
        std::array<char, 64 * 1024> sink;
        std::size_t drained = 0;
        while (drained < kLingerBytes) {
          auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUseTuple);
          if (ec) break;
          drained += n;
        }
      }
      break;
    }
  }
  beast::error_code ignored;
  stream.socket().close(ignored);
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
    blocking.stop();
    blocking.join();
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

  auto impl = std::make_unique<Impl>(std::move(router), std::move(fallback),
                                     options.blocking_threads ? options.blocking_threads : 32);
  const tcp::endpoint endpoint(address, options.port);
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); !ec) {
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::fail(core::DomainError::internal(ec.message()));
  impl->port = acceptor.local_endpoint().port();

  asio::co_spawn(impl->ioc, impl->accept_loop(), asio::detached);
  const auto count = options.io_threads ? options.io_threads : default_io_threads();
  for (std::size_t i = 0; i < count; ++i) {
    impl->threads.emplace_back([ioc = &impl->ioc] { ioc->run(); });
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

}  // namespace brevano::http
