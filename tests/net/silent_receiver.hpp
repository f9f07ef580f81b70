// A peer that accepts every connection on 127.0.0.1 at a free port, reads
// each request whole and keeps it unanswered until the test says so: a
// receiver that hangs, for any number of callers at once (one thread polls
// every connection, so no pool of its own limits how many it holds). It
// counts the connections that the caller gave up before an answer. Started
// by the constructor, stopped by the destructor, which closes whatever is
// still open.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_listener.hpp"

namespace brevano::testing {

class SilentReceiver {
 public:
  SilentReceiver() {
    const auto listener = listen_on_loopback(SOMAXCONN);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentReceiver() {
    stopping_ = true;
    thread_.join();
    for (const auto& connection : connections_) ::close(connection.fd);
    ::close(listener_);
  }
  SilentReceiver(const SilentReceiver&) = delete;
  SilentReceiver& operator=(const SilentReceiver&) = delete;

  std::string url(const std::string& path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The exact bytes of every request read so far, answered or not.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }
  // Connections the caller closed while they waited for an answer.
  std::size_t abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }
  void wait_for_abandoned(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ >= count; });
  }

  // Answers every request read so far with `answer` and closes those
  // connections; returns once that is done.
  void answer_waiting(
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") {
    std::unique_lock lock(mutex_);
    answer_ = std::move(answer);
    changed_.wait(lock, [&] { return !answer_; });
  }

 private:
  struct Connection {
    int fd;
    std::string bytes;
    bool complete = false;
  };

  void serve() {
    while (!stopping_) {
      std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
      for (const auto& connection : connections_) waiting.push_back({connection.fd, POLLIN, 0});
      ::poll(waiting.data(), waiting.size(), 20);
      // Connections first, so a caller's close is seen before its next
      // connection is accepted.
      for (std::size_t i = connections_.size(); i-- > 0;) {
        if (waiting[i + 1].revents != 0 && !read_from(connections_[i])) {
          ::close(connections_[i].fd);
          connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (waiting[0].revents & POLLIN) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0) connections_.push_back({fd, {}});
      }
      answer_if_asked();
    }
  }

  // False when the caller has closed the connection.
  bool read_from(Connection& connection) {
    char buffer[4096];
    const auto got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      std::lock_guard lock(mutex_);
      ++abandoned_;
      changed_.notify_all();
      return false;
    }
    connection.bytes.append(buffer, static_cast<std::size_t>(got));
    const auto end = connection.bytes.find("\r\n\r\n");
    if (connection.complete || end == std::string::npos) return true;
    std::size_t body = 0;
    const auto at = connection.bytes.find("Content-Length: ");
    if (at != std::string::npos && at < end) {
      body = std::strtoul(connection.bytes.c_str() + at + 16, nullptr, 10);
    }
    if (connection.bytes.size() >= end + 4 + body) {
      connection.complete = true;
      std::lock_guard lock(mutex_);
      requests_.push_back(connection.bytes);
      changed_.notify_all();
    }
    return true;
  }

  void answer_if_asked() {
    std::lock_guard lock(mutex_);
    if (!answer_) return;
    for (std::size_t i = connections_.size(); i-- > 0;) {
      if (!connections_[i].complete) continue;
      ::send(connections_[i].fd, answer_->data(), answer_->size(), MSG_NOSIGNAL);
      ::close(connections_[i].fd);
      connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    answer_.reset();
    changed_.notify_all();
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Touched by the serving thread only.
  std::vector<Connection> connections_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::size_t abandoned_ = 0;
  std::optional<std::string> answer_;
};

}  // namespace brevano::testing
