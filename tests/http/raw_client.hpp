// A tiny blocking HTTP/1.1 client over one TCP connection to 127.0.0.1, for
// tests that need exact bytes on the wire (raw paths, Expect, keep-alive).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brevano::http::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional(it->second);
  }
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // The socket, for a caller that waits on many connections at once.
  int descriptor() const { return fd_; }

  // Sends and reads give up after `limit` (a read that times out answers
  // nothing).
  void set_timeout(std::chrono::milliseconds limit) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one response; `head_only` for answers to HEAD (no body follows).
  // Without Content-Length the body runs to the end of the connection.
  std::optional<RawResponse> read_response(bool head_only = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    RawResponse response;
    std::string_view head(pending_.data(), end);
    const auto line_end = head.find("\r\n");
    const auto status_line = head.substr(0, line_end);
    response.status = std::stoi(std::string(status_line.substr(9, 3)));
    head = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!head.empty()) {
      const auto next = head.find("\r\n");
      const auto line = head.substr(0, next);
      const auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      response.headers.emplace(std::move(name), std::string(value));
      head = next == std::string_view::npos ? "" : head.substr(next + 2);
    }
    pending_.erase(0, end + 4);
    if (head_only || response.status < 200 || response.status == 204 || response.status == 304) {
      return response;
    }
    if (auto length = response.header("content-length")) {
      const auto n = std::stoull(*length);
      while (pending_.size() < n) {
        if (!fill()) return std::nullopt;
      }
      response.body = pending_.substr(0, n);
      pending_.erase(0, n);
    } else {
      while (fill()) {
      }
      response.body = std::move(pending_);
      pending_.clear();
    }
    return response;
  }

  // Reads and drops `n` bytes (a body whose head read_response(true) took),
  // for loads where keeping the bytes would cost more than sending them.
  bool discard(std::size_t n) {
    const auto buffered = std::min(n, pending_.size());
    pending_.erase(0, buffered);
    n -= buffered;
    char chunk[65536];
    while (n > 0) {
      const auto got = ::recv(fd_, chunk, std::min(n, sizeof chunk), 0);
      if (got <= 0) return false;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // True when the server closes the connection within `limit` (whatever it
  // sends first is kept); false when it is still open then.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd watch{fd_, POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
      if (!fill()) return true;
    }
  }

  // True when the server has closed the connection (nothing more to read).
  bool closed_by_peer() {
    while (pending_.empty()) {
      if (!fill()) return true;
    }
    return false;
  }

 private:
  bool fill() {
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// One request on a fresh connection.
inline std::optional<RawResponse> raw_request(std::uint16_t port, std::string_view bytes,
                                              bool head_only = false) {
  RawConnection connection(port);
  if (!connection.connected() || !connection.send(bytes)) return std::nullopt;
  return connection.read_response(head_only);
}

}  // namespace brevano::http::testing
