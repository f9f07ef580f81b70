// The companies' logos as their PDFs embed them (pdf_image.hpp), kept from
// one render to the next: a document or reminder letter writes its
// company's prepared image instead of reading and decoding the logo file
// again. What is kept is the image object's stream, never the decoded
// samples; a company without a logo, or whose file makes no image, is kept
// as having none.
//
// An entry stays until the company's logo is written again: every write of
// a logo goes through replace(), which hands the cache what the new file
// makes, and the cache never looks at the file by itself. A logo that
// prepare_logo finds too heavy is kept as none, its verdict counted like
// any entry, so that no render prepares it again. All entries together
// hold at most the bound given at construction (64 MiB by default), each
// counted with every byte its image's strings took; beyond it the least
// recently drawn logos give way, and an image larger than the bound is
// drawn but not kept. One cache serves one database.
//
// The large buffers of a preparation (the decoded samples, some 12 MB for
// the largest logo) are pages of their own, given back to the system when
// it is done (page_allocator.hpp).
//
// Thread-safety: every member may be called from any thread. A company's
// logo is prepared by one caller at a time, so renders that find it missing
// together wait for one decode rather than each making its own, and a
// write waits for a preparation under way.
#pragma once

#include <cstddef>
#include <functional>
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

  // The company's logo, prepared from its stored file when not kept
  // (prepare_logo); null when the company has no logo or its file makes no
  // image or one too heavy. Fails with Storage when the file cannot be read
  // and with Internal when compressing fails; a failure is not kept.
  core::Result<std::shared_ptr<const PdfImage>> logo(storage::Pool& pool,
                                                     std::string_view company_id);
  // Writes the company's logo: `write` stores or removes its file, and
  // once it has, `image` is kept as what the new file makes (prepare_logo's
  // image of it, null for none), so that no render prepares it again. No
  // render prepares the company's logo meanwhile, so what is kept is always
  // what the file last written makes. Fails as `write` fails; then nothing
  // is kept for the company.
  core::Result<void> replace(std::string_view company_id, std::shared_ptr<const PdfImage> image,
                             const std::function<core::Result<void>()>& write);

  // The cache's own preparations so far: each one a read of the company's
  // logo and, when it has one, its decode.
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
};

}  // namespace brevano::documents
