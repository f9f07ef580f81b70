/*
 * Serves the payment reminders: the levels and texts a company keeps, the list of overdue
 * invoices, and the preview, letter and sending of a reminder for one invoice. The handlers take
 * the company and the path values from the request, leave the work to the dunning service and the
 * prepare, send and overdue functions, and pass their errors on. Preview, letter and send all
 * start from prepare_dunning, so level, costs and wording come from one place. Sending also holds
 * a lock per invoice and writes the log as its last step before the answer.
 */
#include "api/dunning/dunning.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "api/common.hpp"
#include "api/dunning/overdue.hpp"
#include "api/dunning/prepare.hpp"
#include "api/dunning/send.hpp"
#include "api/output/downloads.hpp"
#include "api/peers.hpp"
#include "documents/dunning_letter.hpp"
#include "dunning/dunning_json.hpp"
#include "dunning/dunning_service.hpp"
#include "http/extract.hpp"
#include "json/decode.hpp"
#include "json/query.hpp"
#include "json/writer.hpp"

namespace brevano::api {

// The query of the reminder preview and letter: the company and, optionally,
// the ordinal of the level to show instead of the one that is due.
struct DunningLevelQuery {
  std::optional<std::string> company_id;
  std::optional<std::int64_t> level;
};

// The path of a reminder text: its level ordinal and its segment.
struct TextKey {
  std::int64_t ordinal = 0;
  std::string segment;
};

// The body of the send endpoint. Every field may be none; the array form
// still needs its first element (null allowed).
struct SendBody {
  // The send endpoint takes its company from the body and has no query, unlike the other routes
  // here. None is resolved by company_or_default.
  std::optional<std::string> company_id;
  // Exactly "post" records a letter handed over for post; anything else
  // (absent included) sends an e-mail.
  std::optional<std::string> channel;
  // Handed to prepare_dunning as it came, in the same way as the level of the preview's query.
  std::optional<std::int64_t> level;
};

}  // namespace brevano::api

namespace brevano::json {

// A specialisation must be declared before the first use that would instantiate the template for
// its type. That is why these stand between the structs and the handlers with their router.
template <>
struct QueryRecord<api::DunningLevelQuery> {
  static inline const auto fields =
      std::tuple{query_field("company_id", &api::DunningLevelQuery::company_id),
                 query_field("level", &api::DunningLevelQuery::level)};
};

template <>
struct Record<api::SendBody> {
  using R = api::SendBody;
  static constexpr std::string_view name = "SendBody";
  // company_id is nullable and the other two are optional, which makes the rule of the array form:
  // the first element may be null but must be there. The order here is the order of that array, so
  // a new field belongs at the end.
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      optional("channel", &R::channel),
      optional("level", &R::level),
  };
};

}  // namespace brevano::json

namespace brevano::http {

// The ordinal is a signed 64-bit integer; the segment is used as sent.
template <>
struct PathReader<api::TextKey> {
  // An ordinal that does not parse is answered here with a 400 in plain text that repeats the
  // value and gives the parser's reason, so delete_text gets a number it can use as it is.
  static std::expected<api::TextKey, Response> read(const Request& request) {
    // An absent ordinal goes to the parser as empty text and has no branch of its own.
    const auto raw = request.param("ordinal").value_or("");
    auto ordinal = json::parse_query_i64(raw);
    if (!ordinal) {
      return std::unexpected(
          Response::text(fmt::format("Invalid URL: Cannot parse `ordinal` with value `{}`: {}", raw,
                                     ordinal.error()),
                         400));
    }
    return api::TextKey{*ordinal, std::string(request.param("segment").value_or(""))};
  }
};

}  // namespace brevano::http

namespace brevano::api {

namespace {

using http::Request;
using http::Response;

// Makes a string of its own from the path value, for the calls and the lock key that need one.
template <class Query, class Body>
std::string path_text(const Input<Query, Body>& in, std::string_view name) {
  return std::string(in.param(name));
}

core::Result<Response> list_levels(const AppState& state, const Input<CompanyQuery>& in) {
  auto& repository = state.store->dunning();
  auto levels = dunning::list_dunning_levels(repository, company_of(in));
  if (!levels) return core::fail(levels.error());
  return items_answer(*levels);
}

core::Result<Response> save_level(const AppState& state,
                                  const Input<CompanyQuery, dunning::DunningLevel>& in) {
  // The input is const, so the level is copied before its company is set.
  auto level = in.body;
  // Replaces any company named in the body, so that the level is saved under the company of the
  // request. It has to happen before the level is moved into the save below.
  level.company_id = company_of(in);
  auto& repository = state.store->dunning();
  auto id = dunning::save_dunning_level(repository, std::move(level));
  if (!id) return core::fail(id.error());
  // Answers the id that the save gave back, by which delete_level can address the level later.
  return id_status_answer(*id, "saved");
}

core::Result<Response> delete_level(const AppState& state, const Input<CompanyQuery>& in) {
  auto& repository = state.store->dunning();
  auto deleted = dunning::delete_dunning_level(repository, company_of(in), path_text(in, "id"));
  if (!deleted) return core::fail(deleted.error());
  return status_answer("deleted");
}

core::Result<Response> list_texts(const AppState& state, const Input<CompanyQuery>& in) {
  auto& repository = state.store->dunning();
  auto texts = dunning::list_dunning_texts(repository, company_of(in));
  if (!texts) return core::fail(texts.error());
  return items_answer(*texts);
}

// Works as save_level does, with the company of the request put over the body's. The answer has no
// id, because a text is addressed by its level ordinal and segment, as in delete_text.
core::Result<Response> save_text(const AppState& state,
                                 const Input<CompanyQuery, dunning::DunningText>& in) {
  auto text = in.body;
  text.company_id = company_of(in);
  auto& repository = state.store->dunning();
  if (auto saved = dunning::save_dunning_text(repository, text); !saved)
    return core::fail(saved.error());
  return status_answer("saved");
}

core::Result<Response> delete_text(const AppState& state,
                                   const Input<CompanyQuery, NoBody, TextKey>& in) {
  auto& repository = state.store->dunning();
  auto deleted =
      dunning::delete_dunning_text(repository, company_of(in), in.path.ordinal, in.path.segment);
  if (!deleted) return core::fail(deleted.error());
  return status_answer("deleted");
}

// The list arrives as finished JSON text and is moved into the response as it is.
core::Result<Response> overdue(const AppState& state, const Input<CompanyQuery>& in) {
  auto items = overdue_list_json(state, company_of(in));
  if (!items) return core::fail(items.error());
  return Response::json(std::move(*items));
}

// Shared by the preview and the letter, so that the same query leads both to the same level. The
// send reads its level from the body and calls prepare_dunning itself.
core::Result<PreparedDunning> prepare_for_query(const AppState& state,
                                                const Input<DunningLevelQuery>& in) {
  const auto& query = in.query;
  return prepare_dunning(state, company_or_default(query.company_id), path_text(in, "id"),
                         query.level);
}

// Shows what a send would use, without calling the mail or the log and without taking the reminder
// lock. A send that runs at the same time can therefore make the preview out of date.
core::Result<Response> preview(const AppState& state, const Input<DunningLevelQuery>& in) {
  auto prepared = prepare_for_query(state, in);
  if (!prepared) return core::fail(prepared.error());
  const auto& p = *prepared;
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("body");
  w.string(p.body);
  w.key("customer_email");
  // The invoice may have no relation, or the relation no e-mail address. Both show as null, and
  // the preview still succeeds.
  if (p.relation && p.relation->email) {
    w.string(*p.relation->email);
  } else {
    w.null();
  }
  w.key("days_overdue");
  w.integer(p.days_overdue);
  // The key "fee" holds the costs without the interest, which has its own key below.
  w.key("fee");
  w.string(p.costs.costs.to_string());
  w.key("interest");
  w.string(p.costs.interest.to_string());
  w.key("lang");
  w.string(core::to_text(p.lang));
  w.key("level");
  w.begin_object();
  w.key("name");
  w.string(p.level.name);
  w.key("ordinal");
  w.integer(p.level.ordinal);
  w.end_object();
  w.key("outstanding");
  w.string(p.outstanding.to_string());
  w.key("segment");
  w.string(p.segment);
  w.key("subject");
  w.string(p.subject);
  w.key("total");
  w.string(p.total.to_string());
  w.end_object();
  return Response::json(std::move(out));
}

// Renders the letter from the prepared reminder and logs nothing, so fetching it does not count as
// having reminded the customer. That takes a send with the channel "post".
core::Result<Response> letter_pdf(const AppState& state, const Input<DunningLevelQuery>& in) {
  const auto company = company_of(in);
  auto prepared = prepare_for_query(state, in);
  if (!prepared) return core::fail(prepared.error());
  auto pdf = documents::render_dunning_letter(*state.pool, *state.secret_key, *state.logos, company,
                                              *prepared);
  if (!pdf) return core::fail(pdf.error());
  // The number comes from a company's own prefix setting and could hold a
  // line break; such a name must not reach the header.
  const auto disposition =
      fmt::format("inline; filename=\"aanmaning-{}.pdf\"", prepared->invoice.number.value_or(""));
  return file_answer(std::move(*pdf), "application/pdf", disposition);
}

core::Result<Response> send(const AppState& state, const Input<NoQuery, SendBody>& in) {
  const auto& body = in.body;
  const auto company = company_or_default(body.company_id);
  const auto id = path_text(in, "id");
  // Held until the function returns, over preparing, mailing and logging. Without it two requests
  // for one invoice could both prepare and mail the same reminder before either was logged. Other
  // invoices have other keys and need not wait.
  const auto guard = state.reminder_locks->lock({company, id});
  // Must come after the lock, so that an earlier send of this invoice has been logged or has
  // failed before the level and amounts are worked out.
  auto prepared = prepare_dunning(state, company, id, body.level);
  if (!prepared) return core::fail(prepared.error());
  // Only the exact word takes the post road; "Post" or "post " are e-mailed.
  const bool post = body.channel && *body.channel == "post";
  // The mail goes before the log, so a reminder that could not be mailed returns here and leaves
  // no log entry. For post there is nothing to send and the log is the whole effect.
  if (!post) {
    if (auto sent = send_dunning_email(state, company, *prepared); !sent) {
      return core::fail(sent.error());
    }
  }
  // The log and the answer get one of these two words and not the text of the body: a channel of
  // "fax" is mailed and logged as "email".
  const std::string_view channel = post ? "post" : "email";
  if (auto logged = log_dunning(state, company, *prepared, channel); !logged) {
    return core::fail(logged.error());
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("channel");
  w.string(channel);
  w.key("level");
  w.integer(prepared->level.ordinal);
  // True for post alone. No letter is made here; letter_pdf renders it on its own route.
  w.key("printable");
  w.boolean(post);
  w.key("status");
  w.string("sent");
  w.end_object();
  return Response::json(std::move(out));
}

}  // namespace

// Each endpoint gets its own copy of the state handle. The options name the routes that need more
// than a plain one: the overdue list for its memory, the send for the mail server it waits on, and
// the letter for its rendering.
http::Router dunning_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/dunning/levels", endpoint(state, list_levels));
  router.post("/api/v1/dunning/levels", endpoint(state, save_level));
  router.del("/api/v1/dunning/levels/:id", endpoint(state, delete_level));
  router.get("/api/v1/dunning/texts", endpoint(state, list_texts));
  router.put("/api/v1/dunning/texts", endpoint(state, save_text));
  router.del("/api/v1/dunning/texts/:ordinal/:segment", endpoint(state, delete_text));
  // Reads every invoice of the company to find the overdue ones.
  router.get("/api/v1/dunning/overdue", endpoint(state, overdue, {.memory_heavy = true}));
  router.post("/api/v1/invoices/:id/dunning", endpoint(state, send, {.peer = peers::kEmail}));
  router.get("/api/v1/invoices/:id/dunning/preview", endpoint(state, preview));
  // Rendering goes to the worker pool. The peer is tied to a condition on the company's renderer,
  // since not every letter has to wait on it.
  router.get("/api/v1/invoices/:id/dunning/pdf",
             endpoint(state, letter_pdf,
                      {.worker_pool = true,
                       .peer = peers::kVexa,
                       .peer_when = peers::company_renders_with_vexa(state)}));
  return router;
}

}  // namespace brevano::api
