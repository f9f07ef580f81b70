/*
 * Keeps prepared logos in memory per company, up to a bound in bytes, and drops the least recently
 * used first. A per-company lock lets one thread prepare or replace a logo while others for that
 * company wait; the mutex guards the map, the recency list and the counters, and is not held
 * during storage work. Callers share ownership of an image, so it outlives its removal from the
 * cache.
 */
#include "documents/logo_cache.hpp"

#include <utility>

#include "documents/layout_common.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

namespace {

// What an entry costs beyond its strings: the key twice (map and list), the
// nodes and the image's own fields, rounded up.
constexpr std::size_t kEntryOverhead = 256;

// What an entry holds: every byte its strings took, not only those in use.
std::size_t held_by(std::string_view company_id, const std::shared_ptr<const PdfImage>& image) {
  const std::size_t image_bytes = image ? image->encoding.capacity() + image->stream.capacity() : 0;
  return kEntryOverhead + company_id.size() + image_bytes;
}

core::Result<std::shared_ptr<const PdfImage>> prepare(storage::Pool& pool,
                                                      std::string_view company_id) {
  auto file = storage::get_company_asset(pool, company_id, "logo");
  if (!file) return core::fail(file.error());
  // A company without a logo is a success with a null pointer, which is kept like an image and
  // saves asking storage again.
  if (!*file) return nullptr;
  auto logo = prepare_logo(bytes_view((*file)->data));
  if (!logo) return core::fail(logo.error());
  return std::move(logo->image);
}

}  // namespace

LogoCache::LogoCache(std::size_t bound_bytes) : bound_(bound_bytes) {}

core::Result<std::shared_ptr<const PdfImage>> LogoCache::logo(storage::Pool& pool,
                                                              std::string_view company_id) {
  const auto kept = [&]() -> std::optional<std::shared_ptr<const PdfImage>> {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(company_id);
    if (found == entries_.end()) return std::nullopt;
    // Splicing moves the list node without invalidating the iterator stored in the entry.
    recent_.splice(recent_.begin(), recent_, found->second.recent);
    return found->second.image;
  };
  if (auto image = kept()) return *image;
  // One preparation per company at a time; who waited for it finds it kept.
  const auto preparing = preparing_.lock(std::string(company_id));
  if (auto image = kept()) return *image;
  {
    std::lock_guard lock(mutex_);
    ++prepared_;
  }
  auto image = prepare(pool, company_id);
  // A failure is not kept, so the next call tries again.
  if (!image) return image;
  std::lock_guard lock(mutex_);
  keep(company_id, *image);
  return image;
}

core::Result<void> LogoCache::replace(std::string_view company_id,
                                      std::shared_ptr<const PdfImage> image,
                                      const std::function<core::Result<void>()>& write) {
  const auto preparing = preparing_.lock(std::string(company_id));
  {
    std::lock_guard lock(mutex_);
    // Dropped before the write: if that fails, the next request reads storage afresh.
    if (const auto found = entries_.find(company_id); found != entries_.end()) drop(found);
  }
  auto written = write();
  if (!written) return written;
  std::lock_guard lock(mutex_);
  keep(company_id, std::move(image));
  return {};
}

// The caller holds `mutex_` and the company's preparing lock, and the company has no entry yet; a
// second one would leave a stray node in the list.
void LogoCache::keep(std::string_view company_id, std::shared_ptr<const PdfImage> image) {
  const std::size_t bytes = held_by(company_id, image);
  // This test also guarantees that the loop below ends, at the latest when nothing is held.
  if (bytes > bound_) return;
  while (held_ + bytes > bound_) drop(entries_.find(recent_.back()));
  recent_.emplace_front(company_id);
  entries_.emplace(std::string(company_id), Entry{std::move(image), bytes, recent_.begin()});
  held_ += bytes;
}

void LogoCache::drop(std::map<std::string, Entry, std::less<>>::iterator entry) {
  held_ -= entry->second.bytes;
  // The list node goes first, since its iterator lives in the map entry erased next.
  recent_.erase(entry->second.recent);
  entries_.erase(entry);
}

std::size_t LogoCache::prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

std::size_t LogoCache::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace brevano::documents
