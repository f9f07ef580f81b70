// The route decoders for the record types of src/json: a query record read
// with json::decode_query and a body read with json::decode (first complete
// value; the rest of the body is not examined).
//
//   router.post("/api/v1/users/:id/password",
//               {.handler = change_password, .body = BodyKind::Json,
//                .json = json_body<PasswordBody>()});
//   router.get("/api/v1/audit", {.handler = audit, .query = query_record<AuditQuery>()});
#pragma once

#include "http/extract.hpp"
#include "json/decode.hpp"
#include "json/query.hpp"

namespace brevano::http {

template <class T>
JsonDecoder json_body() {
  return json_decoder([](std::string_view body) { return json::decode<T>(body); });
}

template <class Q>
QueryDecoder query_record() {
  // A plain function pointer: g++ 12 fails on decode_query's inner template
  // lambdas when they are instantiated inside another lambda.
  std::expected<Q, std::string> (*decode)(std::string_view) = &json::decode_query<Q>;
  return query_decoder(decode);
}

}  // namespace brevano::http
