// Times as text: RFC 3339 in UTC (the form stored everywhere, whose text order
// is time order), RFC 3339 in the local zone, SQLite's datetime('now') form,
// and today's local date. The local zone follows TZ (localtime_r).
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"

namespace brevano::core {

// Where code that runs on its own (the scheduler) reads the current time, so
// that a test can drive it.
using TimeSource = std::function<std::chrono::system_clock::time_point()>;
inline std::chrono::system_clock::time_point system_now() {
  return std::chrono::system_clock::now();
}

// "2026-12-17T01:02:03.123456789+00:00", with 0, 3, 6 or 9 fractional digits:
// the fewest of those that show the value exactly (whole seconds show none).
std::string rfc3339_utc(std::chrono::system_clock::time_point time);
// The time exactly `days` × 86,400 seconds after `time`, in the form of
// rfc3339_utc (same time of day and fraction). nullopt when it would lie
// outside the years 1 to 9999 or the count overflows: other years would not
// sort as text in time order. Reaches beyond what a time_point holds.
std::optional<std::string> rfc3339_utc_days_after(std::chrono::system_clock::time_point time,
                                                  std::int64_t days);
// The same in the local time zone with its offset: "2026-12-17T02:02:03+01:00".
std::string rfc3339_local(std::chrono::system_clock::time_point time);
std::string now_utc_rfc3339();
std::string now_local_rfc3339();
// The calendar date in the local time zone at `time`.
Date local_date(std::chrono::system_clock::time_point time);
// local_date of this moment.
Date today_local();

// "2026-12-17 01:02:03": SQLite's datetime('now') form, UTC, whole seconds.
std::string sqlite_datetime(std::chrono::system_clock::time_point time);
// "2026-12-17T01:02:03": UTC, whole seconds, no zone designator.
std::string utc_date_time(std::chrono::system_clock::time_point time);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" ('t' and 'z' in
// lower case too; any number of fractional digits, nanoseconds kept).
// nullopt for anything else or an impossible date or time (a leap second
// 60 included: the clock types cannot hold it).
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace brevano::core
