#include "http/body_intake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "http/extract.hpp"

namespace brevano::http {
namespace {

using Step = BodyIntake::Step;

TEST(BodyBudget, StrangersTakeOnlyTheirPartAndEveryShareComesBack) {
  BodyBudget budget(1'000, 250);
  {
    BodyBudget::Share stranger(budget, false);
    BodyBudget::Share other_stranger(budget, false);
    BodyBudget::Share admitted(budget, true);
    EXPECT_TRUE(stranger.resize(200));
    EXPECT_FALSE(other_stranger.resize(51));
    EXPECT_EQ(other_stranger.bytes(), 0u);
    EXPECT_TRUE(other_stranger.resize(50));
    // Admitted callers have the rest, and no more.
    EXPECT_FALSE(admitted.resize(751));
    EXPECT_TRUE(admitted.resize(750));
    EXPECT_EQ(budget.left(), 0u);
    // A share that shrinks gives back to both.
    EXPECT_TRUE(stranger.resize(100));
    EXPECT_EQ(budget.left(), 100u);
    EXPECT_EQ(budget.strangers_left(), 100u);
    // A stranger finds the budget spent by admitted callers too.
    EXPECT_TRUE(admitted.resize(850));
    EXPECT_FALSE(other_stranger.resize(60));
    EXPECT_EQ(budget.strangers_left(), 100u);
  }
  EXPECT_EQ(budget.left(), 1'000u);
  EXPECT_EQ(budget.strangers_left(), 250u);
}

// A request as it comes off a socket that gives at most `read` bytes a
// read: the head is parsed first, then the intake reads the rest through
// room() and received() until it stops, the end of the input counting as
// the end of the stream. After every step the share covers at least the
// read buffer and the body taken so far.
struct Run {
  Step step;
  std::string detail;
  std::string body;
  std::size_t share = 0;        // at the end (after take() when whole)
  std::size_t waiting = 0;      // while waiting for more once the input ran out
  std::size_t read_buffer = 0;  // its capacity then
  bool covered = true;          // the share covered the buffers throughout
};

Run run(std::string_view request, std::size_t read, std::size_t limit = kBodyLimit,
        std::size_t budget_bytes = 1 << 30, bool admitted = true) {
  BodyBudget budget(budget_bytes, budget_bytes);
  BodyBudget::Share share(budget, admitted);
  BodyParser parser;
  parser.body_limit(boost::none);
  boost::beast::flat_buffer buffer;
  const auto head = request.find("\r\n\r\n") + 4;
  auto into = buffer.prepare(head);
  std::memcpy(into.data(), request.data(), head);
  buffer.commit(head);
  boost::beast::error_code ec;
  buffer.consume(parser.put(buffer.data(), ec));
  EXPECT_TRUE(parser.is_header_done()) << ec.message();
  request.remove_prefix(head);

  Run out{};
  BodyIntake intake(parser, buffer, share, limit);
  if (!intake.begin()) {
    out.step = Step::Spent;
    return out;
  }
  for (;;) {
    out.step = intake.parse();
    out.covered = out.covered && share.bytes() >= buffer.capacity() + intake.size();
    if (out.step != Step::Read) break;
    const auto room = intake.room();
    if (!room) {
      out.step = Step::Spent;
      break;
    }
    out.covered = out.covered && share.bytes() >= buffer.capacity() + intake.size();
    if (request.empty()) {
      out.waiting = share.bytes();
      out.read_buffer = buffer.capacity();
    }
    const auto n = std::min({room->size(), read, request.size()});
    std::memcpy(room->data(), request.data(), n);
    request.remove_prefix(n);
    intake.received(n, n == 0 ? boost::asio::error::eof : boost::system::error_code());
  }
  out.detail = intake.detail();
  if (out.step == Step::Whole) out.body = intake.take();
  out.share = share.bytes();
  return out;
}

std::string with_length(std::size_t announced, std::string_view body) {
  return fmt::format("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", announced,
                     body);
}

std::string chunked(std::string_view body) {
  return fmt::format("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n{}", body);
}

// Field lines of exactly `bytes` bytes.
std::string trailer_lines(std::size_t bytes) {
  std::string out;
  while (bytes - out.size() >= 200) out += "X-T: " + std::string(93, 't') + "\r\n";
  out += "X-T: " + std::string(bytes - out.size() - 7, 't') + "\r\n";
  return out;
}

// A body is charged for what it holds as it arrives: a head announcing the
// largest body and sending nothing holds next to nothing, and one that
// stops a byte short of 64 KiB holds the read buffer and a room of exactly
// its announced length, whatever the announcement.
TEST(BodyIntake, ChargesWhatArrivesAtTheBuffersCapacity) {
  const auto nothing = run(with_length(kBodyLimit, ""), 64 * 1024);
  EXPECT_EQ(nothing.detail, "partial message");
  EXPECT_LE(nothing.waiting, 2'048u);

  for (const std::size_t read : {512, 4'096, 65'536}) {
    SCOPED_TRACE(read);
    const auto almost = run(with_length(65'536, std::string(65'535, 'a')), read);
    EXPECT_TRUE(almost.covered);
    EXPECT_EQ(almost.waiting, almost.read_buffer + 65'536);
    EXPECT_LE(almost.read_buffer, 64u * 1024);
    const auto whole = run(with_length(65'536, std::string(65'536, 'a')), read);
    EXPECT_EQ(whole.step, Step::Whole);
    EXPECT_TRUE(whole.covered);
    // Once whole, only the body's own capacity stays charged.
    EXPECT_EQ(whole.share, 65'536u);
    EXPECT_EQ(whole.body.size(), 65'536u);
  }
}

TEST(BodyIntake, LimitsOfTheBodyAndOfTheChunkedFraming) {
  struct Case {
    std::string_view name;
    std::string request;
    Step step;
    std::string result;  // the body when whole, else the failure's detail
    std::size_t limit = kBodyLimit;
  };
  std::string tiny;
  for (int i = 0; i < 1'000; ++i) tiny += "1\r\nx\r\n";
  // A first chunk header "1;ext...\r\n" of `bytes`, then its byte.
  const auto first_header = [](std::size_t bytes) {
    return "1;e=" + std::string(bytes - 6, 'e') + "\r\nx";
  };
  // After a chunk of "x", the last chunk with its trailer section, `bytes`
  // from the line end that closes that chunk's data.
  const auto last_chunk = [](std::size_t bytes) {
    return "1\r\nx\r\n0\r\n" + trailer_lines(bytes - 7) + "\r\n";
  };
  const Case cases[] = {
      {"at a route's limit", with_length(16'384, std::string(16'384, 'a')), Step::Whole,
       std::string(16'384, 'a'), 16'384},
      {"over a route's limit", with_length(16'385, std::string(16'385, 'a')), Step::TooLarge, "",
       16'384},
      {"chunked over a route's limit", chunked("4001\r\n" + std::string(16'385, 'a') + "\r\n"),
       Step::TooLarge, "", 16'384},
      {"at the largest body", with_length(kBodyLimit, std::string(kBodyLimit, 'a')), Step::Whole,
       std::string(kBodyLimit, 'a')},
      {"a chunk header at its limit", chunked(first_header(4'096) + "\r\n0\r\n\r\n"), Step::Whole,
       "x"},
      {"a chunk header over its limit", chunked(first_header(4'097) + "\r\n0\r\n\r\n"),
       Step::Failed, "chunk header limit exceeded"},
      {"a later chunk header over its limit",
       chunked("1\r\nx" + std::string("\r\n") + first_header(4'095) + "\r\n0\r\n\r\n"),
       Step::Failed, "chunk header limit exceeded"},
      {"a chunk header without an end", chunked("1;e=" + std::string(100'000, 'e')), Step::Failed,
       "chunk header limit exceeded"},
      {"a last chunk's header over its limit",
       chunked("0;e=" + std::string(5'000, 'e') + "\r\n\r\n"), Step::Failed,
       "chunk header limit exceeded"},
      {"a trailer section at its limit", chunked(last_chunk(kTrailerLimit)), Step::Whole, "x"},
      {"a trailer section over its limit", chunked(last_chunk(kTrailerLimit + 1)), Step::Failed,
       "trailer limit exceeded"},
      {"a trailer section without an end", chunked("0\r\n" + trailer_lines(200'000)), Step::Failed,
       "trailer limit exceeded"},
      {"a thousand chunks of a byte", chunked(tiny + "0\r\n\r\n"), Step::Whole,
       std::string(1'000, 'x')},
      {"bad chunked framing", chunked("zz\r\n"), Step::Failed, "bad chunk"},
  };
  for (const auto& c : cases) {
    for (const std::size_t read : {1, 700, 65'536}) {
      if (read == 1 && c.request.size() > 300'000) continue;
      SCOPED_TRACE(fmt::format("{}, reads of {}", c.name, read));
      const auto got = run(c.request, read, c.limit);
      EXPECT_EQ(got.step, c.step);
      EXPECT_EQ(c.step == Step::Whole ? got.body : got.detail, c.result);
      EXPECT_TRUE(got.covered);
    }
  }
}

// The budget is asked before the body begins and whenever a buffer grows.
TEST(BodyIntake, ABudgetSpentStopsTheBody) {
  const auto request = with_length(10'000, std::string(10'000, 'a'));
  EXPECT_EQ(run(request, 1'024, kBodyLimit, 1'000).step, Step::Spent);
  EXPECT_EQ(run(request, 1'024, kBodyLimit, 4'000).step, Step::Spent);
  EXPECT_EQ(run(request, 1'024, kBodyLimit, 4'000, /*admitted=*/false).step, Step::Spent);
  const auto whole = run(request, 1'024, kBodyLimit, 40'000);
  EXPECT_EQ(whole.step, Step::Whole);
  EXPECT_EQ(whole.share, 10'000u);
}

}  // namespace
}  // namespace brevano::http
