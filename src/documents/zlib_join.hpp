// zlib streams put together from segments compressed beforehand. A segment is
// raw deflate data that ends on a byte boundary without closing the stream,
// and refers to nothing before its own start, so segments can follow one
// another in any order: the font program of a document is joined from
// glyphs compressed once per process instead of being compressed again for
// every document.
//
// Segments are plain values, safe to share between threads once made; a
// ZlibJoin belongs to one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevano::documents {

struct DeflatedSegment {
  std::string bytes;
  // Of the uncompressed data.
  std::uint32_t adler = 1;
  std::size_t size = 0;
};

// The error of a zlib call that failed with `status`: Internal.
core::DomainError zlib_failed(int status);

// Compresses `data` (level 6) into a segment. Fails (Internal) only when
// zlib does (out of memory).
core::Result<DeflatedSegment> deflate_segment(std::string_view data);

// The whole zlib stream of `data`, level 6. Fails as deflate_segment.
core::Result<std::string> zlib_compress(std::string_view data);

// One zlib stream, its segments appended in order.
class ZlibJoin {
 public:
  ZlibJoin();
  void add(const DeflatedSegment& segment);
  // Compresses `data` as a segment of its own and appends it.
  core::Result<void> add(std::string_view data);
  // The stream, closed with an empty last block and the checksum.
  std::string finish() &&;
  // Uncompressed bytes so far.
  std::size_t size() const { return size_; }

 private:
  std::string out_;
  std::uint32_t adler_ = 1;
  std::size_t size_ = 0;
};

}  // namespace brevano::documents
