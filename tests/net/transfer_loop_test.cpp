/*
 * Drives a TransferLoop against peers on the loopback interface. The fixture starts a new loop for
 * each test, which hands it calls with send and timed tasks with at; the callbacks pass their
 * outcome back through promises that the test thread waits on. RawReceiver answers at once, while
 * SilentReceiver holds requests until told, which lets a test look at calls in flight. Callbacks
 * capture the test's locals by reference, so a test must wait for them, or destroy the loop,
 * before it returns.
 */
#include "net/transfer_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "net/raw_receiver.hpp"
#include "net/silent_receiver.hpp"

namespace brevano::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::SilentReceiver;

// The rules a call keeps are those of HttpClient, checked for both ways in
// http_client_test.cpp; these are what only the loop does.
class TransferLoopTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null loop.
  void SetUp() override {
    auto started = TransferLoop::start();
    ASSERT_TRUE(started) << started.error().message;
    loop = std::move(*started);
  }

  // The 60 s default keeps calls to a silent peer from timing out while a test still holds them.
  static HttpClient client(std::chrono::milliseconds total = 60s) {
    ClientOptions options;
    options.total_timeout = total;
    return *HttpClient::make(options);
  }
  static HttpRequest post(std::string url, std::string body = "x") {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}, {"X-Attempt", "1"}};
    request.body = std::move(body);
    return request;
  }

  std::unique_ptr<TransferLoop> loop;
};

// The blocking client sends first and sets the expected bytes. Both requests go to the same port,
// so their Host headers can be equal too. RawReceiver stores a request before answering it, so
// both are there once the second answer has arrived.
TEST_F(TransferLoopTest, SendsTheBytesThatTheClientSends) {
  testing::RawReceiver raw;
  ASSERT_TRUE(client().send(post(raw.url("/in?a=1"))));
  std::promise<bool> sent;
  loop->send(client(), post(raw.url("/in?a=1")),
             [&](HttpResult<HttpResponse> answer) { sent.set_value(answer.has_value()); });
  ASSERT_TRUE(sent.get_future().get());
  const auto requests = raw.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], requests[0]);
}

TEST_F(TransferLoopTest, CallsToAPeerThatDoesNotAnswerAreAllOpenAtOnce) {
  SilentReceiver silent;
  constexpr std::size_t kCalls = 64;
  std::mutex mutex;
  std::vector<int> statuses;
  std::promise<void> all_done;
  for (std::size_t i = 0; i < kCalls; ++i) {
    loop->send(client(), post(silent.url()), [&](HttpResult<HttpResponse> answer) {
      std::lock_guard lock(mutex);
      statuses.push_back(answer ? answer->status : 0);
      if (statuses.size() == kCalls) all_done.set_value();
    });
  }
  // No answer goes out before all 64 requests have been read, so a loop that held fewer open at
  // once would block here.
  silent.wait_for_requests(kCalls);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(statuses.empty());
  }
  // 204 is neither the receiver's default status nor the 0 recorded for a failed call.
  silent.answer_waiting("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  all_done.get_future().get();
  // Read without the lock: the callback that fulfilled the promise had made the last push.
  EXPECT_EQ(statuses, std::vector<int>(kCalls, 204));
  EXPECT_EQ(silent.abandoned(), 0u);
}

TEST_F(TransferLoopTest, TasksRunWhenDueInTheOrderOfTheirTimes) {
  std::vector<std::string> ran;  // touched on the loop's thread only
  std::promise<std::vector<std::string>> finished;
  // Added from a task, so that the loop takes them in all at once.
  loop->at(Clock::now(), [&] {
    // One shared time makes the two 20 ms tasks exactly equal, so they must run in the order they
    // were added. The 60 ms task is added first but runs after them.
    const auto now = Clock::now();
    loop->at(now + 60ms, [&] {
      ran.push_back("last");
      loop->at(Clock::now(), [&] {
        ran.push_back("added by the last");
        finished.set_value(ran);
      });
    });
    loop->at(now + 20ms, [&] { ran.push_back("second"); });
    loop->at(now + 20ms, [&] { ran.push_back("third"); });
    loop->at(now, [&] { ran.push_back("first"); });
  });
  EXPECT_EQ(finished.get_future().get(),
            (std::vector<std::string>{"first", "second", "third", "last", "added by the last"}));
}

TEST_F(TransferLoopTest, ACallbackMayStartTheNextCall) {
  testing::RawReceiver raw;
  std::promise<int> second;
  loop->send(client(), post(raw.url("/one")), [&](HttpResult<HttpResponse>) {
    loop->send(client(), post(raw.url("/two")), [&](HttpResult<HttpResponse> answer) {
      second.set_value(answer ? answer->status : 0);
    });
  });
  EXPECT_EQ(second.get_future().get(), 200);
  EXPECT_EQ(raw.requests().size(), 2u);
}

TEST_F(TransferLoopTest, TimeOutEndsACallAtItsPeer) {
  SilentReceiver silent;
  std::promise<HttpErrorKind> outcome;
  loop->send(client(200ms), post(silent.url()), [&](HttpResult<HttpResponse> answer) {
    // Other stands for an unexpected answer, so a success cannot look like a timeout.
    outcome.set_value(answer ? HttpErrorKind::Other : answer.error().kind);
  });
  EXPECT_EQ(outcome.get_future().get(), HttpErrorKind::Timeout);
  // Returns once the peer has seen the connection close, so the call has ended on the wire and not
  // just for its callback.
  silent.wait_for_abandoned(1);
}

TEST_F(TransferLoopTest, DestroyingEndsCallsAndDropsTasksWithoutCallbacks) {
  SilentReceiver silent;
  std::atomic<int> callbacks{0};
  loop->send(client(), post(silent.url()), [&](HttpResult<HttpResponse>) { ++callbacks; });
  loop->at(Clock::now() + 1h, [&] { ++callbacks; });
  // Makes sure the call is in flight, its request read whole, when the loop is destroyed.
  silent.wait_for_requests(1);
  loop.reset();
  silent.wait_for_abandoned(1);
  EXPECT_EQ(callbacks, 0);
}

}  // namespace
}  // namespace brevano::net
