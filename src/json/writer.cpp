/*
 * Appends compact JSON to one output string in the order of the calls. Members of a sorted object
 * are also written at once, while their positions and key copies go onto two stacks shared by the
 * open objects; closing the object rearranges its bytes only when a key came out of order. Nested
 * objects drop their entries when they end, so begin and end calls must pair up strictly.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/utf8.hpp"
#include "json/plain_scan.hpp"
#include "json/reader.hpp"

namespace brevano::json {

namespace {

// 0: copy as is; 1: escape; 2: start of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  table['"'] = 1;
  table['\\'] = 1;
  return table;
}
constexpr auto kClass = make_classes();

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Bytes from run to p are pending: they can be copied unchanged and are flushed only before a
  // replacement or at the end. For a"b the pending a is flushed, the escape is added, and run
  // restarts at b.
  const auto* run = p;
  while (p < end) {
    p = reinterpret_cast<const unsigned char*>(
        skip_plain(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
    if (p == end) break;
    const auto cls = kClass[*p];
    if (cls == 0) {
      ++p;
      continue;
    }
    if (cls == 2) {
      const auto c = core::decode_utf8(
          text, static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text.data())));
      if (c.valid) {
        p += c.length;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      out += "\xEF\xBF\xBD";
      p += c.length;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    switch (*p) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[*p >> 4];
        out += kHex[*p & 0xF];
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  out += '"';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  before_value();
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not checked.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::number(double value) {
  before_value();
  append_double(out_, value);
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({false, true, true, KeyOrder::AsWritten, spans_.size(), arena_.size()});
}

void Writer::end_array() {
  frames_.pop_back();
  out_ += ']';
}

void Writer::begin_object(KeyOrder order) {
  before_value();
  out_ += '{';
  frames_.push_back({true, true, true, order, spans_.size(), arena_.size()});
}

void Writer::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (frame.order == KeyOrder::Sorted) {
    if (spans_.size() > frame.spans_begin) {
      Span& last = spans_.back();
      // The previous member ends here, before the comma is added, so spans hold no separators.
      // Equal keys do not clear in_order, and repeated keys are all written.
      last.end = out_.size();
      if (frame.in_order && std::string_view(arena_).substr(last.key_at, last.key_size) > name) {
        frame.in_order = false;
      }
    }
  }
  if (!frame.first) out_ += ',';
  frame.first = false;
  if (frame.order == KeyOrder::Sorted) {
    spans_.push_back({arena_.size(), name.size(), out_.size(), 0});
    arena_ += name;
  }
  append_string(out_, name);
  out_ += ':';
}

void Writer::sort_members(const Frame& frame) {
  const auto first = spans_.begin() + static_cast<std::ptrdiff_t>(frame.spans_begin);
  const std::string_view arena(arena_);
  // Spans are in writing order, so `begin` keeps equal keys in that order.
  std::sort(first, spans_.end(), [&](const Span& a, const Span& b) {
    const auto ka = arena.substr(a.key_at, a.key_size);
    const auto kb = arena.substr(b.key_at, b.key_size);
    return ka < kb || (ka == kb && a.begin < b.begin);
  });
  // After sorting, the first span need not be the earliest in the text, so the start is searched
  // for. For {"b":1,"a":2} at offset 0 the spans are 1 to 6 and 7 to 12; bytes 1 to 12 are
  // replaced by the same members swapped.
  std::size_t begin = out_.size();
  for (auto it = first; it != spans_.end(); ++it) begin = std::min(begin, it->begin);
  scratch_.clear();
  for (auto it = first; it != spans_.end(); ++it) {
    if (it != first) scratch_ += ',';
    scratch_.append(out_, it->begin, it->end - it->begin);
  }
  // The same spans and commas go back, so the length is unchanged and offsets held for enclosing
  // objects stay right.
  out_.replace(begin, out_.size() - begin, scratch_);
}

void Writer::end_object() {
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.order == KeyOrder::Sorted && spans_.size() > frame.spans_begin) {
    spans_.back().end = out_.size();
    // Must run before the closing brace is appended, since sort_members replaces everything up to
    // the end of out_.
    if (!frame.in_order) sort_members(frame);
  }
  spans_.resize(frame.spans_begin);
  arena_.resize(frame.arena_begin);
  out_ += '}';
}

}  // namespace brevano::json
