// The companies' logos as their PDFs embed them (pdf_image.hpp), kept from
// one render to the next: a document or reminder letter writes its
// company's prepared image instead of reading and decoding the logo file
// again. What is kept is the image object's stream, never the decoded
// samples; a company without a logo, or whose file makes no image, is kept
// as having none.
//
// An entry stays until the company's logo is written again: every write of
// a logo calls forget(company) once it is stored, and the cache never looks
// at the file by itself. All entries together hold at most the bound given
// at construction (64 MiB by default), each counted with every byte its
// image's strings took; beyond it the least recently drawn logos give way,
// and an image larger than the bound is drawn but not kept. One cache
// serves one database.
//
// The large buffers of a preparation (the decoded samples, some 12 MB for
// the largest logo) are pages of their own, given back to the system when
// it is done (page_allocator.hpp).
//
// Thread-safety: every member may be called from any thread. A company's
// logo is prepared by one caller at a time, so renders that find it missing
// together wait for one decode rather than each making its own.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/keyed_locks.hpp"
#include "core/result.hpp"
#include "documents/pdf_image.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

class LogoCache {
 public:
  static constexpr std::size_t kDefaultBound = std::size_t{64} << 20;

  explicit LogoCache(std::size_t bound_bytes = kDefaultBound);
  LogoCache(const LogoCache&) = delete;
  LogoCache& operator=(const LogoCache&) = delete;

  // The company's logo, prepared from its stored file when not kept; null
  // when the company has no logo or its file makes no image. Fails with
  // Storage when the file cannot be read and with Internal when compressing
  // fails; a failure is not kept.
  core::Result<std::shared_ptr<const PdfImage>> logo(storage::Pool& pool,
                                                     std::string_view company_id);
  // Drops what is kept for the company, so that the next render reads its
  // logo afresh; a preparation under way is not kept either.
  void forget(std::string_view company_id);

  // Preparations so far: each one a read of the company's logo and, when
  // it has one, its decode.
  std::size_t prepared() const;
  // What the kept entries hold now, counted as they count against the bound.
  std::size_t held_bytes() const;

 private:
  struct Entry {
    std::shared_ptr<const PdfImage> image;
    std::size_t bytes = 0;
    // Its place in recent_.
    std::list<std::string>::iterator recent;
  };

  void keep(std::string_view company_id, std::shared_ptr<const PdfImage> image);
  void drop(std::map<std::string, Entry, std::less<>>::iterator entry);

  const std::size_t bound_;
  core::KeyedLocks preparing_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  // Companies, the most recently drawn first.
  std::list<std::string> recent_;
  std::size_t held_ = 0;
  std::size_t prepared_ = 0;
  // Counts forget() calls: a preparation that began before one is not kept,
  // as it may have read the logo that was just replaced.
  std::uint64_t generation_ = 0;
};

}  // namespace brevano::documents
