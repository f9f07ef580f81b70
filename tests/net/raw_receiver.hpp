// A fake peer that keeps the exact bytes of each request (head and body) on
// 127.0.0.1 at a free port, for tests that check header order and that no
// other header goes out. It answers every request with `answer`, closing the
// connection after each one. Started by the constructor, stopped by the
// destructor.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_listener.hpp"

namespace brevano::testing {

class RawReceiver {
 public:
  explicit RawReceiver(
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
      : answer_(std::move(answer)) {
    const auto listener = listen_on_loopback(16);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~RawReceiver() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  RawReceiver(const RawReceiver&) = delete;
  RawReceiver& operator=(const RawReceiver&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string bytes = read_request(connection);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(bytes));
      }
      ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  // The head up to the empty line, then as many bytes as Content-Length says.
  static std::string read_request(int connection) {
    std::string bytes;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || bytes.size() < wanted) {
      const auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      const auto end = bytes.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        std::size_t body = 0;
        const auto at = bytes.find("Content-Length: ");
        if (at != std::string::npos && at < end)
          body = std::strtoul(bytes.c_str() + at + 16, nullptr, 10);
        wanted = end + 4 + body;
      }
    }
    return bytes;
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace brevano::testing
