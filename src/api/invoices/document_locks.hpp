// Per-document locks: the steps that read a document, decide on what they
// read and write it back (finalising, updating, deleting, marking paid) hold
// the lock of that one document from the read to the last write, so two of
// them never interleave. Without it two finalisations could both draw a
// number, and an update that read a draft before a finalisation could write
// it back over the legal number.
//
// Locks are taken per (company, document id) and exist only while someone
// holds or waits for one, so the registry never grows with the number of
// documents. One process serves the database, so an in-process lock is
// enough.
//
// Thread-safety: every member may be called from any thread. A Guard belongs
// to the thread that took it; taking the lock of a document twice on one
// thread deadlocks, so take it once per request, at the handler.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/app_state.hpp"

namespace brevano::api {

class DocumentLocks {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class DocumentLocks;
    struct Entry;
    Guard(DocumentLocks* registry, std::string key, std::shared_ptr<Entry> entry);

    DocumentLocks* registry_;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  DocumentLocks() = default;
  DocumentLocks(const DocumentLocks&) = delete;
  DocumentLocks& operator=(const DocumentLocks&) = delete;

  // Waits until no one else holds the document's lock and takes it.
  Guard lock(std::string_view company_id, std::string_view document_id);

  // Documents whose lock is held or awaited right now.
  std::size_t active() const;

 private:
  void release(const std::string& key);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Guard::Entry>> entries_;
};

// The registry that every handler of the server shares.
DocumentLocks& document_locks(const AppState& state);

// Shorthand: the lock of one document of the state's database.
DocumentLocks::Guard lock_document(const AppState& state, std::string_view company_id,
                                   std::string_view document_id);

}  // namespace brevano::api
