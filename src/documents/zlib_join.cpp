#include "documents/zlib_join.hpp"

#include <zlib.h>

namespace brevano::documents {

namespace {

constexpr int kLevel = 6;

// One compressor per thread, reset between uses: setting one up takes a
// quarter of a megabyte, and taking and returning that for every page,
// font and glyph costs more than compressing them.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&z_);
  }
  // The stream reset for new data, or null when zlib cannot set one up.
  z_stream* fresh(int& status) {
    status = ready_ ? deflateReset(&z_)
                    : deflateInit2(&z_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    ready_ = ready_ || status == Z_OK;
    return status == Z_OK ? &z_ : nullptr;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

// Raw deflate of `data` appended to `out`, ending with a sync flush: a
// segment. The output comes through a small piece of the stack: room for
// the worst case would be as large as the data, and a string keeps the room
// it once had.
core::Result<void> deflate_raw(std::string_view data, std::string& out) {
  thread_local Deflater deflater;
  int status = Z_OK;
  z_stream* z = deflater.fresh(status);
  if (z == nullptr) return core::fail(zlib_failed(status));
  const std::size_t start = out.size();
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z->avail_in = static_cast<uInt>(data.size());
  Bytef piece[16384];
  do {
    z->next_out = piece;
    z->avail_out = sizeof piece;
    status = deflate(z, Z_SYNC_FLUSH);
    out.append(reinterpret_cast<const char*>(piece), sizeof piece - z->avail_out);
    // A full piece may leave output behind; a flush ends with room to spare.
  } while (status == Z_OK && z->avail_out == 0);
  if (status != Z_OK || z->avail_in != 0) {
    out.resize(start);
    return core::fail(zlib_failed(status));
  }
  return {};
}

std::uint32_t adler_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

core::DomainError zlib_failed(int status) {
  return core::DomainError::internal("pdf: compression failed",
                                     {"zlib status " + std::to_string(status)});
}

core::Result<DeflatedSegment> deflate_segment(std::string_view data) {
  DeflatedSegment segment;
  if (auto done = deflate_raw(data, segment.bytes); !done) return core::fail(done.error());
  segment.adler = adler_of(data);
  segment.size = data.size();
  return segment;
}

core::Result<std::string> zlib_compress(std::string_view data) {
  ZlibJoin join;
  if (auto added = join.add(data); !added) return core::fail(added.error());
  return std::move(join).finish();
}

// 0x78 0x9c: deflate with a 32 KiB window, the default level.
ZlibJoin::ZlibJoin() : out_("\x78\x9c") {}

void ZlibJoin::add(const DeflatedSegment& segment) {
  out_ += segment.bytes;
  adler_ = static_cast<std::uint32_t>(
      adler32_combine(adler_, segment.adler, static_cast<z_off_t>(segment.size)));
  size_ += segment.size;
}

core::Result<void> ZlibJoin::add(std::string_view data) {
  if (auto done = deflate_raw(data, out_); !done) return done;
  adler_ = static_cast<std::uint32_t>(
      adler32_combine(adler_, adler_of(data), static_cast<z_off_t>(data.size())));
  size_ += data.size();
  return {};
}

std::string ZlibJoin::finish() && {
  // An empty last block with fixed codes: the bits 1, 01 and seven zero
  // bits of the end code.
  out_ += '\x03';
  out_ += '\x00';
  for (int shift = 24; shift >= 0; shift -= 8) out_ += static_cast<char>(adler_ >> shift);
  return std::move(out_);
}

}  // namespace brevano::documents
