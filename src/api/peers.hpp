// The outside services the API waits on, each a part of the server's peer
// lane of its own (http::Placement::Peer), and the predicates of the routes
// that call theirs only under a setting or a body field.
//
// A service here is a kind of peer, not one address: every company's
// payment provider shares "payments". One that hangs for one company thus
// holds that part for all, but never the worker pool, the I/O threads or
// another service's part; a part per address would have to be chosen
// before the handler has read the company's settings.
//
// Pure apart from the reads of the predicates; safe from many threads.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api::peers {

inline constexpr char kPayments[] = "payments";      // Mollie, Stripe: payment links
inline constexpr char kVies[] = "vies";              // the EU VAT number check
inline constexpr char kPeppol[] = "peppol";          // the access point
inline constexpr char kVexa[] = "vexa";              // the document engine
inline constexpr char kLedger[] = "ledger";          // the bookkeeping service
inline constexpr char kEmail[] = "email";            // the company's SMTP server
inline constexpr char kWebhooks[] = "webhooks";      // the receiver, for the test event
inline constexpr char kConnectors[] = "connectors";  // shops and providers synced

// Whether the company named by the request's `company_id` renders its PDFs
// through vexa (its `pdf_renderer`).
http::PeerWhen company_renders_with_vexa(StateHandle state);

// The same for the company of the live share link in the path's `:token`;
// false for a token that names none (the handler refuses it at once).
http::PeerWhen share_renders_with_vexa(StateHandle state);

// Whether the path's `:token` names a live share link: a made-up, withdrawn
// or expired token is answered 404 by the handler without its service, so
// a flood of them takes no place from the real ones. A failed look-up says
// yes: the request then waits where waiting is safe.
http::PeerWhen share_is_live(StateHandle state);

// Whether the JSON body asks for an e-mail (its field `email` is true).
bool body_asks_for_email(const http::Request& request);

}  // namespace brevano::api::peers
