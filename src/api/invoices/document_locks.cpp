#include "api/invoices/document_locks.hpp"

#include <utility>

namespace brevano::api {

struct DocumentLocks::Guard::Entry {
  std::mutex mutex;
  // Holders and waiters; guarded by the registry's mutex.
  std::size_t users = 0;
};

DocumentLocks::Guard::Guard(DocumentLocks* registry, std::string key, std::shared_ptr<Entry> entry)
    : registry_(registry), key_(std::move(key)), entry_(std::move(entry)) {}

DocumentLocks::Guard::Guard(Guard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      key_(std::move(other.key_)),
      entry_(std::move(other.entry_)) {}

DocumentLocks::Guard::~Guard() {
  if (registry_ == nullptr) return;
  entry_->mutex.unlock();
  registry_->release(key_);
}

DocumentLocks::Guard DocumentLocks::lock(std::string_view company_id,
                                         std::string_view document_id) {
  // The company's length first keeps ("a", "bc") and ("ab", "c") apart.
  std::string key = std::to_string(company_id.size());
  key += ':';
  key += company_id;
  key += document_id;
  std::shared_ptr<Guard::Entry> entry;
  {
    std::lock_guard registry(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Guard::Entry>();
    ++slot->users;
    entry = slot;
  }
  entry->mutex.lock();
  return Guard(this, std::move(key), std::move(entry));
}

std::size_t DocumentLocks::active() const {
  std::lock_guard registry(mutex_);
  return entries_.size();
}

void DocumentLocks::release(const std::string& key) {
  std::lock_guard registry(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  if (--found->second->users == 0) entries_.erase(found);
}

DocumentLocks& document_locks(const AppState&) {
  // One registry per process: one process serves the database, and a
  // document id is a random UUID, so sharing the registry between states
  // (tests start several servers) only ever serialises more, never less.
  static DocumentLocks registry;
  return registry;
}

DocumentLocks::Guard lock_document(const AppState& state, std::string_view company_id,
                                   std::string_view document_id) {
  return document_locks(state).lock(company_id, document_id);
}

}  // namespace brevano::api
