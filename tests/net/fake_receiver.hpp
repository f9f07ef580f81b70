// A fake HTTP peer for tests: a cpp-httplib server on 127.0.0.1 at a free
// port, started by the constructor and stopped by the destructor. It records
// every request it receives and answers each with the next scripted reply
// (the last one repeats; 200 with an empty body when none is given).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevano::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  // The request target as sent: the path and the raw query.
  std::string target;
  // Header fields as the server parsed them (names compare case-blind).
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeReceiver {
 public:
  FakeReceiver() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::unique_lock lock(mutex_);
        requests_.push_back({req.method, req.path, req.target, req.headers, req.body});
        if (!replies_.empty()) {
          reply = replies_.front();
          if (replies_.size() > 1) replies_.pop_front();
        }
        changed_.notify_all();
        // A held receiver answers only once released (or stopped).
        changed_.wait(lock, [this] { return !held_ || stopping_; });
      }
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      if (!reply.body.empty()) res.set_content(reply.body, "text/plain");
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the loop runs, so the destructor could hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeReceiver() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    server_.stop();
    thread_.join();
  }

  FakeReceiver(const FakeReceiver&) = delete;
  FakeReceiver& operator=(const FakeReceiver&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The replies for the coming requests, in order; the last one repeats.
  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  void script_statuses(const std::vector<int>& statuses) {
    std::vector<Reply> replies;
    for (const int status : statuses) replies.push_back({status, {}, {}});
    script(std::move(replies));
  }

  // While held, requests are recorded but not answered.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Blocks until `count` requests have arrived.
  void wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::deque<Reply> replies_;
  bool held_ = false;
  bool stopping_ = false;
};

}  // namespace brevano::testing
