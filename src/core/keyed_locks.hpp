// KeyedLocks: an in-process lock per key, for steps that read a record,
// decide on what they read and write it back (finalising a document, sending
// a reminder, a recurring run of a company): holding the record's lock from
// the read to the last write keeps two of them from interleaving. One
// process serves the database, so an in-process lock is enough.
//
// A key's lock exists only while someone holds or waits for it, so a
// registry never grows with the number of records. Keys of several parts
// are joined by lock_key, which keeps ("a", "bc") and ("ab", "c") apart.
//
// Thread-safety: every member may be called from any thread. A Guard belongs
// to the thread that took it; taking one key twice on one thread deadlocks,
// so take it once per request or run, at the top.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brevano::core {

class KeyedLocks {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class KeyedLocks;
    struct Entry;
    Guard(KeyedLocks* registry, std::string key, std::shared_ptr<Entry> entry);

    KeyedLocks* registry_;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  KeyedLocks() = default;
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

  // Waits until no one else holds the key's lock and takes it.
  Guard lock(std::string key);
  // The lock of a key of several parts (lock_key).
  Guard lock(std::initializer_list<std::string_view> parts) { return lock(lock_key(parts)); }

  // Keys whose lock is held or awaited right now.
  std::size_t active() const;

  // One key of several parts: each part's length, ":" and the part.
  static std::string lock_key(std::initializer_list<std::string_view> parts);

 private:
  void release(const std::string& key);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Guard::Entry>> entries_;
};

}  // namespace brevano::core
