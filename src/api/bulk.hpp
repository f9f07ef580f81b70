// The list endpoints under /api/v1/bulk act on their ids one after the
// other and never stop at a failure: every id, duplicates included, gets an
// entry in "results", in the order given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "json/writer.hpp"

namespace brevano::api {

// Writes the member "results" into the open object of `w`: `act(id)` for
// every id, then {"id", "status": done_status, and what `write_done` adds
// from the result} or {"error_key": failure_key(error), "id",
// "status":"error"}. The number of ids that succeeded.
template <class Act, class WriteDone, class FailureKey>
std::size_t write_bulk_results(json::Writer& w, const std::vector<std::string>& ids,
                               std::string_view done_status, const Act& act,
                               const WriteDone& write_done, const FailureKey& failure_key) {
  std::size_t done = 0;
  w.key("results");
  w.begin_array();
  for (const auto& id : ids) {
    const auto result = act(id);
    w.begin_object();
    w.key("id");
    w.string(id);
    if (result) {
      ++done;
      write_done(w, *result);
      w.key("status");
      w.string(done_status);
    } else {
      w.key("error_key");
      w.string(failure_key(result.error()));
      w.key("status");
      w.string("error");
    }
    w.end_object();
  }
  w.end_array();
  return done;
}

}  // namespace brevano::api
