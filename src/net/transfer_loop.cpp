#include "net/transfer_loop.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/curl_handles.hpp"
#include "net/transfer.hpp"

namespace brevano::net {
namespace {

using Clock = std::chrono::steady_clock;

// The longest the loop sleeps with nothing due; new work wakes it at once.
constexpr std::chrono::milliseconds kIdleWait{10'000};

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// One call with everything its transfer points into.
struct Call {
  Call(ClientOptions options_, HttpRequest request_, TransferLoop::Done done_)
      : options(std::move(options_)), request(std::move(request_)), done(std::move(done_)) {}

  ClientOptions options;
  HttpRequest request;
  TransferLoop::Done done;
  Transfer transfer{options, request};
};

}  // namespace

struct TransferLoop::Impl {
  explicit Impl(MultiHandle multi_) : multi(std::move(multi_)) {}

  void run();
  void start_call(std::unique_ptr<Call> call);
  void run_due_tasks();
  void end_finished_calls();
  int wait_ms() const;

  MultiHandle multi;
  std::thread thread;

  // Handed over by any thread.
  std::mutex mutex;
  std::vector<std::unique_ptr<Call>> new_calls;
  std::vector<std::pair<Clock::time_point, Task>> new_tasks;
  bool stopping = false;

  // The loop's thread only. Tasks due at the same time run in the order
  // they were added.
  std::unordered_map<CURL*, std::unique_ptr<Call>> running;
  std::multimap<Clock::time_point, Task> tasks;
};

HttpResult<std::unique_ptr<TransferLoop>> TransferLoop::start() {
  if (curl_global_ready() != CURLE_OK) {
    return std::unexpected(HttpError{HttpErrorKind::Other, "curl cannot be initialised"});
  }
  MultiHandle multi(curl_multi_init());
  if (!multi) {
    return std::unexpected(HttpError{HttpErrorKind::Other, "curl multi handle cannot be made"});
  }
  // Every call keeps to its own connection, as a call of HttpClient does.
  curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  auto impl = std::make_unique<Impl>(std::move(multi));
  Impl* running = impl.get();
  impl->thread = std::thread([running] { running->run(); });
  return std::unique_ptr<TransferLoop>(new TransferLoop(std::move(impl)));
}

TransferLoop::TransferLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TransferLoop::~TransferLoop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi.get());
  impl_->thread.join();
  // Calls still in flight end here, without their callbacks.
  for (const auto& [handle, call] : impl_->running) {
    curl_multi_remove_handle(impl_->multi.get(), handle);
  }
  impl_->running.clear();
}

void TransferLoop::send(const HttpClient& client, HttpRequest request, Done done) {
  auto call = std::make_unique<Call>(client.options(), std::move(request), std::move(done));
  {
    std::lock_guard lock(impl_->mutex);
    impl_->new_calls.push_back(std::move(call));
  }
  curl_multi_wakeup(impl_->multi.get());
}

void TransferLoop::at(std::chrono::steady_clock::time_point when, Task task) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->new_tasks.emplace_back(when, std::move(task));
  }
  curl_multi_wakeup(impl_->multi.get());
}

void TransferLoop::Impl::run() {
  while (true) {
    std::vector<std::unique_ptr<Call>> calls;
    std::vector<std::pair<Clock::time_point, Task>> timed;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      calls.swap(new_calls);
      timed.swap(new_tasks);
    }
    for (auto& [when, task] : timed) tasks.emplace(when, std::move(task));
    for (auto& call : calls) start_call(std::move(call));
    run_due_tasks();
    int still_running = 0;
    curl_multi_perform(multi.get(), &still_running);
    end_finished_calls();
    // Work handed over meanwhile has woken the poll already, so it returns
    // at once; curl shortens the wait to its own next time-out.
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms(), nullptr);
  }
}

void TransferLoop::Impl::start_call(std::unique_ptr<Call> call) {
  if (auto prepared = call->transfer.prepare(); !prepared) {
    call->done(std::unexpected(prepared.error()));
    return;
  }
  CURL* handle = call->transfer.handle();
  // Closed when the call ends, so no later call is sent over it.
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    call->done(std::unexpected(HttpError{HttpErrorKind::Other, "call cannot be started"}));
    return;
  }
  running.emplace(handle, std::move(call));
}

void TransferLoop::Impl::run_due_tasks() {
  const auto now = Clock::now();
  while (!tasks.empty() && tasks.begin()->first <= now) {
    auto task = std::move(tasks.extract(tasks.begin()).mapped());
    task();
  }
}

void TransferLoop::Impl::end_finished_calls() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message does not outlive the removal of its handle.
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    const auto found = running.find(handle);
    if (found == running.end()) continue;
    auto call = std::move(found->second);
    running.erase(found);
    curl_multi_remove_handle(multi.get(), handle);
    call->done(call->transfer.finish(code));
  }
}

int TransferLoop::Impl::wait_ms() const {
  if (tasks.empty()) return static_cast<int>(kIdleWait.count());
  const auto until = tasks.begin()->first - Clock::now();
  if (until <= Clock::duration::zero()) return 0;
  // Rounded up, so the loop never wakes just before a task is due.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until);
  return static_cast<int>(std::min(ms, kIdleWait).count());
}

}  // namespace brevano::net
