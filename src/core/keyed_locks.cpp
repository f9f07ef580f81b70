/*
 * Each key maps to a counted entry with its own mutex. lock counts itself in under the registry's
 * mutex and then waits on the entry; the guard's destructor undoes both.
 */
#include "core/keyed_locks.hpp"

#include <utility>

namespace brevano::core {

struct KeyedLocks::Guard::Entry {
  std::mutex mutex;
  // Holders and waiters; guarded by the registry's mutex.
  std::size_t users = 0;
};

KeyedLocks::Guard::Guard(KeyedLocks* registry, std::string key, std::shared_ptr<Entry> entry)
    : registry_(registry), key_(std::move(key)), entry_(std::move(entry)) {}

KeyedLocks::Guard::Guard(Guard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      key_(std::move(other.key_)),
      entry_(std::move(other.entry_)) {}

KeyedLocks::Guard::~Guard() {
  if (registry_ == nullptr) return;
  // Unlocks before release: erasing a still locked entry would let another thread lock a fresh one
  // for the same key.
  entry_->mutex.unlock();
  registry_->release(key_);
}

KeyedLocks::Guard KeyedLocks::lock(std::string key) {
  std::shared_ptr<Guard::Entry> entry;
  {
    std::lock_guard registry(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Guard::Entry>();
    // Counted before waiting, so a departing holder cannot erase an entry that someone awaits.
    ++slot->users;
    entry = slot;
  }
  // Waits outside the registry's mutex, which the holder needs in release.
  entry->mutex.lock();
  return Guard(this, std::move(key), std::move(entry));
}

std::size_t KeyedLocks::active() const {
  std::lock_guard registry(mutex_);
  return entries_.size();
}

std::string KeyedLocks::lock_key(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (const auto part : parts) {
    // ("a", "bc") gives "1:a2:bc" and ("ab", "c") gives "2:ab1:c".
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

void KeyedLocks::release(const std::string& key) {
  std::lock_guard registry(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  if (--found->second->users == 0) entries_.erase(found);
}

}  // namespace brevano::core
