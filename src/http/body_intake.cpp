#include "http/body_intake.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <string_view>

#include "http/extract.hpp"

namespace brevano::http {

namespace {

namespace bhttp = boost::beast::http;

// The first read of a body and the first room for its data: small, so that
// a body that trickles, or never comes, holds little. Reads double while the
// sender fills them, up to kLargestRead, so that a large body comes in a
// few large reads (read through the parser's own buffer it came some 512
// bytes a turn, and 1,000 bodies of 2 MB held health's p99 at 2.2 s).
constexpr std::size_t kFirstRead = 1024;
constexpr std::size_t kFirstRoom = 1024;
constexpr std::size_t kLargestRead = 64 * 1024;

}  // namespace

BodyBudget::BodyBudget(std::size_t bytes, std::size_t strangers)
    : left_(bytes), strangers_left_(std::min(strangers, bytes)) {}

bool BodyBudget::take(std::atomic<std::size_t>& left, std::size_t bytes) {
  auto now = left.load(std::memory_order_relaxed);
  do {
    if (now < bytes) return false;
  } while (!left.compare_exchange_weak(now, now - bytes, std::memory_order_relaxed));
  return true;
}

bool BodyBudget::Share::resize(std::size_t bytes) {
  if (bytes > taken_) {
    const auto more = bytes - taken_;
    if (!admitted_ && !take(budget_.strangers_left_, more)) return false;
    if (!take(budget_.left_, more)) {
      if (!admitted_) budget_.strangers_left_.fetch_add(more, std::memory_order_relaxed);
      return false;
    }
  } else if (bytes < taken_) {
    const auto less = taken_ - bytes;
    budget_.left_.fetch_add(less, std::memory_order_relaxed);
    if (!admitted_) budget_.strangers_left_.fetch_add(less, std::memory_order_relaxed);
  }
  taken_ = bytes;
  return true;
}

BodyIntake::BodyIntake(BodyParser& parser, boost::beast::flat_buffer& buffer,
                       BodyBudget::Share& share, std::size_t limit)
    : parser_(parser),
      buffer_(buffer),
      share_(share),
      limit_(std::min(limit, kBodyLimit)),
      announced_(parser.content_length() ? std::optional<std::uint64_t>(*parser.content_length())
                                         : std::nullopt),
      piece_(kFirstRead) {}

BodyIntake::~BodyIntake() {
  if (!taken_) {
    // A body refused or broken off: the connection closes, and what it
    // sent is of no use.
    buffer_.consume(buffer_.size());
    share_.resize(0);
  }
  // An idle connection keeps a small buffer (what it holds stays).
  if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
}

bool BodyIntake::charge(std::size_t buffer_capacity, std::size_t body_capacity) {
  return share_.resize(buffer_capacity + body_capacity);
}

bool BodyIntake::begin() {
  if (parser_.is_done()) return true;
  return charge(std::max(buffer_.capacity(), kFirstRead), std::min(kFirstRoom, limit_));
}

bool BodyIntake::grow() {
  // Twice the room, or what has arrived when that is more; within the
  // limit and the announced length.
  std::size_t want = std::max({2 * body_.size(), kFirstRoom, length_ + buffer_.size()});
  want = std::min(want, limit_);
  if (announced_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *announced_));
  if (want <= body_.size()) return true;
  if (!charge(buffer_.capacity(), want)) return false;
  std::string grown;
  grown.resize_and_overwrite(want, [&](char* out, std::size_t n) {
    std::memcpy(out, body_.data(), length_);
    return n;
  });
  body_.swap(grown);
  return charge(buffer_.capacity(), body_.capacity());
}

bool BodyIntake::last_chunk_waits() const {
  std::string_view shown(static_cast<const char*>(buffer_.data().data()),
                         std::min(buffer_.size(), window_));
  // The line end that closes the last chunk's data comes first.
  if (shown.starts_with("\r\n")) shown.remove_prefix(2);
  return shown.find("\r\n") != std::string_view::npos;
}

BodyIntake::Step BodyIntake::parse() {
  if (!detail_.empty()) return Step::Failed;
  while (!parser_.is_done()) {
    if (buffer_.size() == 0) return Step::Read;
    auto& room = parser_.get().body();
    room.data = body_.data() + length_;
    room.size = body_.size() - length_;
    // A chunked body's lines are shown no further than their limit, so
    // that one too long never ends as far as the parser can see.
    const auto shown = parser_.chunked() ? std::min(buffer_.size(), window_) : buffer_.size();
    boost::beast::error_code ec;
    const auto used = parser_.put(boost::asio::buffer(buffer_.data().data(), shown), ec);
    buffer_.consume(used);
    length_ = body_.size() - room.size;
    if (ec == bhttp::error::need_buffer) {
      // Body data waits and the room is full.
      if (length_ >= limit_) return Step::TooLarge;
      if (!grow()) return Step::Spent;
      continue;
    }
    if (ec == bhttp::error::need_more) {
      if (!parser_.chunked() || shown < window_) return Step::Read;
      // A whole line that the parser has not taken is the last chunk's:
      // its trailer section follows, and is shown up to its own limit.
      if (window_ == kChunkHeaderLimit && last_chunk_waits()) {
        window_ = kTrailerLimit;
        continue;
      }
      detail_ =
          window_ == kChunkHeaderLimit ? "chunk header limit exceeded" : "trailer limit exceeded";
      return Step::Failed;
    }
    if (ec) {
      detail_ = ec.message();
      return Step::Failed;
    }
    if (used == 0) return Step::Read;
  }
  return Step::Whole;
}

std::optional<boost::asio::mutable_buffer> BodyIntake::room() {
  auto piece = piece_;
  // No more than the announced body still lacks.
  if (announced_ && *announced_ > length_) {
    piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, *announced_ - length_));
  }
  const auto needed = buffer_.size() + piece;
  if (buffer_.capacity() < needed) {
    // The read buffer grows to twice what it holds, or to what is needed.
    if (!charge(std::max(2 * buffer_.size(), needed), body_.capacity())) return std::nullopt;
    buffer_.reserve(needed);
  }
  if (!charge(buffer_.capacity(), body_.capacity())) return std::nullopt;
  last_room_ = piece;
  return buffer_.prepare(piece);
}

void BodyIntake::received(std::size_t bytes, boost::system::error_code error) {
  buffer_.commit(bytes);
  if (bytes == last_room_) piece_ = std::min(2 * piece_, kLargestRead);
  if (error == boost::asio::error::eof) {
    // What came before the end is parsed first; a body that breaks off is
    // a "partial message".
    if (parse() != Step::Read) return;
    parser_.put_eof(error);
  }
  if (error) detail_ = error.message();
}

std::string BodyIntake::take() {
  body_.resize(length_);
  if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
  // The body's capacity stays charged, the read buffer's goes.
  share_.resize(body_.capacity());
  taken_ = true;
  return std::move(body_);
}

}  // namespace brevano::http
