// Taking in a request body: the budget of all bodies held at once, and the
// reading of one body from the connection's read buffer, through the
// parser, into one string, under its limits.
//
// The budget (BodyBudget) is the memory that bodies hold across the
// server. A body is charged for what it holds, never for what it
// announces: the capacity of the read buffer while the body is read and of
// the string that gathers it, each grown only as data arrives (to twice
// what it held, or what has arrived when that is more; a body is never
// given more room than its announced length or its limit). A request that
// no layer admitted (a stranger's, Request::admitted) takes from the
// strangers' part as well, so that strangers never spend what admitted
// callers need. What is charged comes back when the share is destroyed;
// the read buffer's part already when the body is whole.
//
// The reading (BodyIntake) is the loop of one body without the socket:
// parse() takes what the read buffer holds and says whether the body is
// whole, needs more bytes (read them into room() and report them with
// received()), or is refused:
// - over the route's limit (at most kBodyLimit): TooLarge, answered 413;
// - the budget spent when more memory is wanted: Spent, answered 503;
// - bad chunked framing, a broken or ended stream, a chunk header (its
//   size and extensions, with the line ends around them) longer than
//   kChunkHeaderLimit, or a last chunk with its trailer section longer than
//   kTrailerLimit: Failed, answered 400 with detail(). The parser is shown
//   no more of a chunked body than these limits at once, so a line without
//   its end cannot grow the read buffer as long as bytes keep coming (bytes
//   that keep coming meet every deadline), whatever the reads' sizes.
//
// Not thread-safe: an intake belongs to one connection; the budget and its
// shares are safe from any thread.
#pragma once

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <string>

namespace brevano::http {

// A chunk header (its size and extensions, with the line ends around
// them), and the last chunk with its trailer section, at most (the trailer
// section as much as a request head).
inline constexpr std::size_t kChunkHeaderLimit = 4 * 1024;
inline constexpr std::size_t kTrailerLimit = 64 * 1024;

class BodyBudget {
 public:
  // `bytes` for all bodies, of which at most `strangers` for strangers'.
  BodyBudget(std::size_t bytes, std::size_t strangers);

  // One request's share, given back when it is destroyed.
  class Share {
   public:
    Share(BodyBudget& budget, bool admitted) : budget_(budget), admitted_(admitted) {}
    ~Share() { resize(0); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    std::size_t bytes() const { return taken_; }
    // Makes the share exactly `bytes`. Growing takes the difference from
    // the budget (and a stranger's from the strangers' part too); false,
    // taking nothing, when not that much is left. Shrinking gives it back.
    bool resize(std::size_t bytes);

   private:
    BodyBudget& budget_;
    const bool admitted_;
    std::size_t taken_ = 0;
  };

  // What is left of the budget and of the strangers' part.
  std::size_t left() const { return left_.load(std::memory_order_relaxed); }
  std::size_t strangers_left() const { return strangers_left_.load(std::memory_order_relaxed); }

 private:
  static bool take(std::atomic<std::size_t>& left, std::size_t bytes);

  std::atomic<std::size_t> left_;
  std::atomic<std::size_t> strangers_left_;
};

using BodyParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

class BodyIntake {
 public:
  enum class Step {
    Whole,     // take() it
    Read,      // read more into room()
    TooLarge,  // over the limit
    Spent,     // the budget has not the memory the body needs
    Failed,    // see detail()
  };

  // The parser has read the head; `buffer` holds what came after it.
  // `limit` is the route's.
  BodyIntake(BodyParser& parser, boost::beast::flat_buffer& buffer, BodyBudget::Share& share,
             std::size_t limit);
  // Gives back the body's part unless take() has had it, and leaves the
  // read buffer small again.
  ~BodyIntake();
  BodyIntake(const BodyIntake&) = delete;
  BodyIntake& operator=(const BodyIntake&) = delete;

  // Whether the budget has room for the body to begin: its read buffer and
  // a first piece (false: answer busy, before any byte or go-ahead).
  bool begin();
  // Parses what the read buffer holds into the body.
  Step parse();
  // Room in the read buffer for the next read, charged; nothing when the
  // budget has not that much left (Spent).
  std::optional<boost::asio::mutable_buffer> room();
  // `bytes` were read into the room, then the read ended with `error` (the
  // end of the stream counts as one when the body is not whole).
  void received(std::size_t bytes, boost::system::error_code error);

  // Body bytes taken so far.
  std::size_t size() const { return length_; }
  // Why the body failed (Step::Failed).
  const std::string& detail() const { return detail_; }
  // The whole body; the share keeps only its capacity.
  std::string take();

 private:
  // Charges the share for the read buffer and the body at these capacities.
  bool charge(std::size_t buffer_capacity, std::size_t body_capacity);
  // More room for the body, charged first; false when the budget is spent.
  bool grow();
  // Whether the parser, waiting, has been shown the whole line of the last
  // chunk (and so waits for the end of its trailer section).
  bool last_chunk_waits() const;

  BodyParser& parser_;
  boost::beast::flat_buffer& buffer_;
  BodyBudget::Share& share_;
  const std::size_t limit_;
  // The announced length (a chunked body announces none).
  const std::optional<std::uint64_t> announced_;
  // The body's room (its size, as the parser writes into it) and how much
  // of it holds body data.
  std::string body_;
  std::size_t length_ = 0;
  std::size_t piece_;
  std::size_t last_room_ = 0;
  // How much of the read buffer the parser is shown of a chunked body.
  std::size_t window_ = kChunkHeaderLimit;
  bool taken_ = false;
  std::string detail_;
};

}  // namespace brevano::http
