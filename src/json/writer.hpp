// Writer: compact JSON into one std::string.
//
// Object keys come out in ascending byte order at every depth (the order
// every answer of the API uses) unless an object is opened with
// KeyOrder::AsWritten. Keys written already in order cost one comparison;
// others are put in order when the object closes. Writing never fails:
// texts that are not valid UTF-8 are repaired with U+FFFD, non-finite
// numbers are written as null.
//
// Strings are escaped the one way the stored texts need: \" \\ \b \t \n \f
// \r, every other byte below 0x20 as \u00xx in lower case, everything else
// (the solidus, U+007F, all non-ASCII characters) unchanged.
//
// Not thread-safe; one writer per output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::json {

enum class KeyOrder { Sorted, AsWritten };

// Appends `text` as a JSON string, quotes included.
void append_string(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void number(double value);  // shortest round-trip form: 1.5, 1.0, -0.0, 1e100
  void string(std::string_view text);
  // A value that is JSON text already (written as is).
  void raw(std::string_view json);

  void begin_array();
  void end_array();
  void begin_object(KeyOrder order = KeyOrder::Sorted);
  void key(std::string_view name);
  // A key already in JSON form with its colon ("\"name\":"). Only for
  // objects opened with KeyOrder::AsWritten, whose caller keeps the order.
  void key_json(std::string_view quoted_with_colon) {
    Frame& frame = frames_.back();
    if (!frame.first) out_ += ',';
    frame.first = false;
    out_ += quoted_with_colon;
  }
  void end_object();

  std::string& out() { return out_; }

 private:
  struct Frame {
    bool object;
    bool first;
    bool in_order;
    KeyOrder order;
    std::size_t spans_begin;
    std::size_t arena_begin;
  };
  struct Span {
    std::size_t key_at;
    std::size_t key_size;
    std::size_t begin;
    std::size_t end;
  };

  void before_value() {
    if (!frames_.empty() && !frames_.back().object) {
      if (!frames_.back().first) out_ += ',';
      frames_.back().first = false;
    }
  }
  void sort_members(const Frame& frame);

  std::string& out_;
  std::vector<Frame> frames_;
  std::vector<Span> spans_;
  std::string arena_;
  std::string scratch_;
};

}  // namespace brevano::json
