/*
 * Turns clock times into text and RFC 3339 text back into a clock time. The formatters cut a time
 * into whole seconds and a fraction, render the seconds as a calendar date and time, and append
 * the fraction and offset where their form has them. Local forms first shift the seconds by the
 * zone's offset, so the same calendar code serves both. Parsing walks the text once with a shared
 * position and gives up at the first mismatch.
 */
#include "core/clock.hpp"

#include <fmt/format.h>

#include <ctime>

namespace brevano::core {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

struct Split {
  std::chrono::sys_seconds whole;
  long long nanos;  // 0 .. 999'999'999
};

Split split(system_clock::time_point time) {
  // Floor rounds towards the past, which keeps the fraction from going negative before 1970: a
  // quarter second before the epoch becomes second -1 and 750'000'000 nanoseconds.
  const auto whole = std::chrono::floor<seconds>(time);
  const auto nanos = std::chrono::duration_cast<nanoseconds>(time - whole).count();
  return {whole, static_cast<long long>(nanos)};
}

// "", ".123", ".123456" or ".123456789": the shortest of them that is exact.
std::string fraction_text(long long nanos) {
  if (nanos == 0) return {};
  // The zero padding keeps the place value: 5'000'000 nanoseconds must print as ".005", not ".5".
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string offset_text(long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is taken off before dividing, so hours and minutes both come out positive: -12'600
  // seconds gives 210 minutes and "-03:30".
  const long minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::string date_time_text(std::chrono::sys_seconds whole, char separator) {
  const auto days = std::chrono::floor<std::chrono::days>(whole);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{whole - days};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     separator, hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// The local zone's offset from UTC at `whole`, in seconds east.
long local_offset(std::chrono::sys_seconds whole) {
  const std::time_t t = static_cast<std::time_t>(whole.time_since_epoch().count());
  std::tm local{};
  // When the time cannot be converted, the local forms fall back to UTC.
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

std::string rfc3339_utc(system_clock::time_point time) {
  const Split s = split(time);
  return date_time_text(s.whole, 'T') + fraction_text(s.nanos) + "+00:00";
}

std::optional<std::string> rfc3339_utc_days_after(system_clock::time_point time,
                                                  std::int64_t days) {
  // 0001-01-01T00:00:00 and 9999-12-31T23:59:59 in seconds since the epoch.
  constexpr std::int64_t kFirstSecond = -62'135'596'800;
  constexpr std::int64_t kLastSecond = 253'402'300'799;
  const Split s = split(time);
  std::int64_t offset = 0;
  std::int64_t end = 0;
  // The builtins return true on overflow, where plain signed arithmetic would be undefined. The
  // fraction is carried over unchanged, so a result in the very last second is accepted only when
  // it has none.
  if (__builtin_mul_overflow(days, std::int64_t{86'400}, &offset) ||
      __builtin_add_overflow(static_cast<std::int64_t>(s.whole.time_since_epoch().count()), offset,
                             &end) ||
      end < kFirstSecond || end > kLastSecond || (end == kLastSecond && s.nanos > 0)) {
    return std::nullopt;
  }
  // Formatted straight from seconds: a time_point that counts nanoseconds in 64 bits would end in
  // the year 2262.
  return date_time_text(std::chrono::sys_seconds{seconds{end}}, 'T') + fraction_text(s.nanos) +
         "+00:00";
}

std::string rfc3339_local(system_clock::time_point time) {
  const Split s = split(time);
  // Offsets with seconds (old local mean times) cannot be written in
  // RFC 3339; the shown wall time is kept consistent with the written offset.
  const long offset = local_offset(s.whole) / 60 * 60;
  // The shifted seconds are no longer a true UTC instant; they only make the calendar code print
  // local wall time. An offset of 1'172 seconds is first cut to 1'140, so the clock moves by
  // exactly the "+00:19" that is written.
  return date_time_text(s.whole + seconds{offset}, 'T') + fraction_text(s.nanos) +
         offset_text(offset);
}

std::string now_utc_rfc3339() {
  return rfc3339_utc(system_clock::now());
}

std::string now_local_rfc3339() {
  return rfc3339_local(system_clock::now());
}

Date local_date(system_clock::time_point time) {
  const auto whole = std::chrono::floor<seconds>(time);
  // The shift comes before the cut to days: 23:30 UTC in a zone one hour east already belongs to
  // the next date.
  const auto local = whole + seconds{local_offset(whole)};
  return Date{std::chrono::floor<std::chrono::days>(local)};
}

Date today_local() {
  return local_date(system_clock::now());
}

std::string sqlite_datetime(system_clock::time_point time) {
  // The fraction is dropped, not rounded, so 01:02:03.999 stays 01:02:03.
  return date_time_text(split(time).whole, ' ');
}

std::string utc_date_time(system_clock::time_point time) {
  return date_time_text(split(time).whole, 'T');
}

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  // Reads exactly `len` digits.
  const auto digits = [&](std::size_t len) -> int {
    // A failure returns -1, which no run of digits can produce, and leaves the position where it
    // was.
    if (pos + len > text.size()) return -1;
    int value = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    pos += len;
    return value;
  };
  // Consumes one character only if it is among those allowed. A failed call moves nothing, which
  // lets the zone step try "Z" first and then look for a sign at the same place.
  const auto expect = [&](std::string_view allowed) {
    if (pos >= text.size() || allowed.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
  };

  const int year = digits(4);
  if (year < 0 || !expect("-")) return std::nullopt;
  const int month = digits(2);
  if (month < 0 || !expect("-")) return std::nullopt;
  const int day = digits(2);
  if (day < 0 || !expect("Tt")) return std::nullopt;
  const int hour = digits(2);
  if (hour < 0 || !expect(":")) return std::nullopt;
  const int minute = digits(2);
  if (minute < 0 || !expect(":")) return std::nullopt;
  const int second = digits(2);
  if (second < 0) return std::nullopt;
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past nanoseconds are dropped.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".25" reads as 25 with two digits, and seven more
    // factors of ten make 250'000'000. With nine or more digits the loop does nothing.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  long offset_minutes = 0;
  if (expect("Zz")) {
    offset_minutes = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    const int oh = digits(2);
    if (oh < 0 || !expect(":")) return std::nullopt;
    const int om = digits(2);
    if (om < 0 || oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -210 minutes, not -150.
    offset_minutes = (negative ? -1 : 1) * (oh * 60L + om);
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole input invalid.
  if (pos != text.size()) return std::nullopt;
  // The digit reader checks only the number of digits, so ranges are enforced here; "24:00:00" is
  // refused too.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto date = Date::from_ymd(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (!date) return std::nullopt;
  const auto local = std::chrono::sys_seconds{date->sys_days()} + std::chrono::hours{hour} +
                     std::chrono::minutes{minute} + seconds{second};
  // The offset says how far local time is ahead of UTC, hence the subtraction: 02:00 at "+01:00"
  // is 01:00 UTC.
  const auto utc = local - std::chrono::minutes{offset_minutes};
  return std::chrono::time_point_cast<system_clock::duration>(utc) + nanoseconds{nanos};
}

}  // namespace brevano::core
