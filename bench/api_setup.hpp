// What the benchmarks that run the API need to set it up: a set-up step that
// must succeed, the application state with the program's limits, a
// signed-in administrator, and a company with a long history.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/app_state.hpp"
#include "auth/password.hpp"
#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "relations/relation.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "storage/sessions.hpp"
#include "storage/users.hpp"

namespace brevano::bench {

// A set-up step that cannot fail if the run is to mean anything: on failure
// says which step and why, and ends the program rather than measure nothing.
template <class T>
T must(core::Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "benchmark set-up: %s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

inline void must(core::Result<void> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "benchmark set-up: %s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
}

// The state start-up would build over `pool`: the login limiter's 5 per 900
// seconds, the default heavy limit of 20 per 300 seconds, a zero key.
inline std::shared_ptr<api::AppState> app_state(std::shared_ptr<storage::Pool> pool) {
  auto state = std::make_shared<api::AppState>();
  state->pool = std::move(pool);
  state->store = std::make_shared<storage::SqliteStore>(*state->pool);
  state->login_limiter = std::make_shared<http::RateLimiter>(5, 900);
  state->heavy_limiter = std::make_shared<http::RateLimiter>(20, 300);
  state->secret_key = std::make_shared<const auth::SecretKey>();
  state->started_at = std::chrono::system_clock::now();
  return state;
}

// An administrator with a live session of a day; the session token.
inline std::string signed_in_admin(storage::Pool& pool, std::string_view name) {
  const auto user =
      must(storage::insert_user(pool, name,
                                must(auth::hash_password("bench-password"), "hash a password"),
                                std::nullopt, true),
           "add a user");
  auto token = core::new_uuid_hex();
  must(storage::insert_session(pool, storage::token_hash_hex(token), user,
                               std::chrono::system_clock::now() + std::chrono::hours(24)),
       "add a session");
  return token;
}

// `count` finalised, unpaid invoices of the company, numbered F2025-00001
// onwards, each with two item lines, all of one customer (relation "000001",
// added when the company has none by that id). Written through the store,
// one document at a time, as the API would keep them.
inline void seed_finalized_invoices(storage::Pool& pool, std::string_view company, int count) {
  storage::SqliteRelationRepository relations(pool);
  if (!must(relations.exists(company, "000001"), "look for the customer")) {
    relations::Relation customer;
    customer.company_id = company;
    customer.id = "000001";
    customer.name = "Klant BV";
    customer.city = "Utrecht";
    must(relations.insert(customer), "add the customer");
  }
  storage::SqliteInvoiceRepository invoices(pool);
  for (int i = 1; i <= count; ++i) {
    invoicing::Invoice document;
    document.company_id = company;
    document.id = core::new_uuid_hex();
    document.kind = invoicing::DocKind::Invoice;
    document.number = fmt::format("F2025-{:05}", i);
    document.relation_id = "000001";
    document.issue_date = *core::Date::parse("2025-03-01");
    document.due_date = *core::Date::parse("2025-03-31");
    document.status = invoicing::InvoiceStatus::Sent;
    for (int line_nr = 1; line_nr <= 2; ++line_nr) {
      invoicing::InvoiceLine line;
      line.line_nr = line_nr;
      line.description = line_nr == 1 ? "Advies" : "Reiskosten";
      line.quantity = "2";
      line.unit_price = line_nr == 1 ? "95.00" : "12.50";
      document.lines.push_back(std::move(line));
    }
    must(invoices.insert(document), "add an invoice");
  }
}

}  // namespace brevano::bench
