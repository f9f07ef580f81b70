// AppState: what every handler and both router layers share. Start-up builds
// it once, after the database is migrated and the secret key is loaded, and
// hands it to api_router; nothing changes it afterwards.
//
// Thread-safety: read-only after construction. The pool hands out its own
// connections, the store is stateless over it; each rate limiter, lock
// registry, the logo cache and the webhook sender guards itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "auth/secret.hpp"
#include "connect/webhook_delivery.hpp"
#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/keyed_locks.hpp"
#include "documents/logo_cache.hpp"
#include "http/rate_limiter.hpp"
#include "storage/db.hpp"
#include "storage/store.hpp"

namespace brevano::api {

struct AppState {
  std::shared_ptr<storage::Pool> pool;
  // The one store object over `pool`: handlers, orchestration steps and the
  // scheduler take their documents, relations, catalogue, reminder and
  // recurring repositories from it (`state.store->invoices()`). Built with
  // the state, right after the pool, which it borrows and must not outlive.
  std::shared_ptr<storage::SqliteStore> store;
  // Login attempts per lower-cased user name: 5 per 900 seconds.
  std::shared_ptr<http::RateLimiter> login_limiter;
  // Heavy requests per caller: BREVANO_HEAVY_MAX per BREVANO_HEAVY_WINDOW seconds.
  std::shared_ptr<http::RateLimiter> heavy_limiter;
  // The key of the cipher for stored secrets.
  std::shared_ptr<const auth::SecretKey> secret_key;
  // Carries the document events to the companies' webhook receivers, on a
  // thread of its own. Start-up builds it; without one no event is sent.
  std::shared_ptr<connect::WebhookSender> webhook_sender;
  // When start-up built the state: the health endpoint's uptime.
  std::chrono::system_clock::time_point started_at;
  // Per-record locks (core/keyed_locks.hpp), shared by every handler and the
  // scheduler. None is ever held across a call to an outside peer that the
  // holders of another registry wait for. Documents: finalise, update,
  // delete and mark-paid of one (company, document). Reminders: preparing
  // and logging the reminder of one (company, invoice), by the send endpoint
  // and the automatic run alike, so that the two never send one level twice.
  // Peppol: sending one (company, document), so two requests send it once.
  // Reminders and Peppol have registries of their own, so a slow SMTP server
  // or access point never holds up finalising or paying the document.
  std::shared_ptr<core::KeyedLocks> document_locks = std::make_shared<core::KeyedLocks>();
  std::shared_ptr<core::KeyedLocks> reminder_locks = std::make_shared<core::KeyedLocks>();
  std::shared_ptr<core::KeyedLocks> peppol_locks = std::make_shared<core::KeyedLocks>();
  // Today's date in the server's local time zone, read at every use: the
  // reports and the dashboard figures count from it. Tests set a fixed day.
  std::function<core::Date()> today = core::today_local;
  // Recurring runs: one per company at a time, from selecting the due
  // templates to the last one generated, by the run endpoint and the
  // scheduler alike, so that two runs never generate from one template for
  // one period. Finalising inside a run takes the document's lock, a
  // registry apart, so the two never wait on each other.
  std::shared_ptr<core::KeyedLocks> recurring_locks = std::make_shared<core::KeyedLocks>();
  // Sync runs: one per (company, integration) at a time, scheduled or by
  // hand, so two runs never import one provider's items side by side.
  std::shared_ptr<core::KeyedLocks> sync_locks = std::make_shared<core::KeyedLocks>();
  // Outside references of the integration API and the connectors' import:
  // one lock per (company, entity type, reference), held from the look-up
  // of the reference to the storing of its mapping, so that simultaneous
  // first pushes of one sale, order, relation, item or day close make one
  // record. Taken before any document lock, "document" before "relation".
  std::shared_ptr<core::KeyedLocks> external_ref_locks = std::make_shared<core::KeyedLocks>();
  // Share links: one per (company, document), held from the look-up of a
  // live link to the storing of a new one, so that simultaneous first
  // requests make one link and every caller gets its token.
  std::shared_ptr<core::KeyedLocks> share_locks = std::make_shared<core::KeyedLocks>();
  // The companies' logos as their PDFs embed them, at most 64 MiB in all;
  // the logo routes make it forget a company's logo at every write.
  std::shared_ptr<documents::LogoCache> logos = std::make_shared<documents::LogoCache>();
  // Sign-in switched off: every request passes, the administrator check
  // passes without a user.
  bool single_user = false;
  // The wall clock of handlers that write the time into their answer or
  // compare with it (the direct-debit file's message id and creation time,
  // the creation and expiry of share links); tests fix it.
  std::function<std::chrono::system_clock::time_point()> clock = &std::chrono::system_clock::now;
};

using StateHandle = std::shared_ptr<const AppState>;

}  // namespace brevano::api
