/*
 * Checks how points in time are written and read: RFC 3339 in UTC and local time, the SQLite form,
 * local dates and adding days. Most tests use offsets from the fixed kBase, so the expected texts
 * can be written out in full. Tests that depend on the local zone set it through ScopedTz, which
 * changes the environment of the whole process and therefore has to be gone before another zone is
 * set.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brevano::core {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// 2026-12-17T01:02:03Z
const system_clock::time_point kBase =
    system_clock::time_point{std::chrono::sys_days{std::chrono::year{2026} / 12 / 17}} + 1h + 2min +
    3s;

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // Copied into a string, because the pointer from getenv() may no longer be valid once setenv()
    // has run.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take over the new TZ; changing the variable alone need not affect later
    // conversions.
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // An empty TZ is not the same as none, so a variable that was absent is removed again
      // instead of being set to "".
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The fraction has 0, 3, 6 or 9 digits, the fewest of these that lose nothing: 100 ms is .100 and
// not .1, and 1 us needs six digits.
TEST(ClockTest, Rfc3339UtcUsesTheFewestExactFractionDigits) {
  const std::vector<std::pair<system_clock::duration, std::string>> cases = {
      {0ns, "2026-12-17T01:02:03+00:00"},
      {123ms, "2026-12-17T01:02:03.123+00:00"},
      {100ms, "2026-12-17T01:02:03.100+00:00"},
      {123456us, "2026-12-17T01:02:03.123456+00:00"},
      {1us, "2026-12-17T01:02:03.000001+00:00"},
      {123456789ns, "2026-12-17T01:02:03.123456789+00:00"},
      {1ns, "2026-12-17T01:02:03.000000001+00:00"},
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(rfc3339_utc(kBase + offset), text);
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  // Before 1970 the seconds round down and the fraction still counts forward, so one millisecond
  // before the epoch is .999 of the previous second.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{} - 1ms), "1969-12-31T23:59:59.999+00:00");
}

// A result is given up to 9999-12-31T23:59:59 inclusive; one nanosecond more yields nullopt.
// Negative days are allowed. The huge counts guard against overflow: kMax / 86'400 days still fit
// 64 bits as seconds, but no longer once the seconds of kBase are added.
TEST(ClockTest, DaysAfterKeepsTheTimeOfDayUpToTheLastFourDigitYear) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    system_clock::time_point from;
    std::int64_t days;
    std::optional<std::string> text;
  };
  // From kBase to 9999-12-31T01:02:03.
  constexpr std::int64_t kToLastDay = 2'912'092;
  const Case cases[] = {
      {kBase + 250ms, 90, "2027-03-17T01:02:03.250+00:00"},
      {kBase, 0, "2026-12-17T01:02:03+00:00"},
      {kBase, -1, "2026-12-16T01:02:03+00:00"},
      // Past what a time_point holds, still within four-digit years.
      {kBase, 1'000'000, "4764-11-13T01:02:03+00:00"},
      {kBase + 123456us, kToLastDay, "9999-12-31T01:02:03.123456+00:00"},
      {kBase - 1h - 2min - 3s + 23h + 59min + 59s, kToLastDay, "9999-12-31T23:59:59+00:00"},
      {kBase - 1h - 2min - 3s + 23h + 59min + 59s + 1ns, kToLastDay, std::nullopt},
      {kBase, kToLastDay + 1, std::nullopt},
      {kBase, 99'999'999'999'999, std::nullopt},
      {kBase, kMax, std::nullopt},
      {kBase, kMax / 86'400, std::nullopt},
      {kBase, -kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rfc3339_utc_days_after(c.from, c.days), c.text) << c.days;
  }
}

// Both forms cut the fraction off instead of rounding, so 999 ms past :03 is still :03.
TEST(ClockTest, SqliteDatetimeIsUtcToTheSecond) {
  EXPECT_EQ(sqlite_datetime(kBase + 999ms), "2026-12-17 01:02:03");
  EXPECT_EQ(utc_date_time(kBase + 999ms), "2026-12-17T01:02:03");
}

TEST(ClockTest, Rfc3339LocalFollowsTz) {
  {
    // POSIX zone strings count hours west of Greenwich as positive, so CET-1 is one hour ahead of
    // UTC. The rules after it switch to summer time, which the June date below checks with +02:00.
    const ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(rfc3339_local(kBase + 5ms), "2026-12-17T02:02:03.005+01:00");
    EXPECT_EQ(rfc3339_local(kBase - std::chrono::days{180}), "2026-06-20T03:02:03+02:00");
  }
  {
    const ScopedTz tz("EST5");
    EXPECT_EQ(rfc3339_local(kBase), "2026-12-16T20:02:03-05:00");
  }
  {
    const ScopedTz tz("IST-5:30");
    EXPECT_EQ(rfc3339_local(kBase), "2026-12-17T06:32:03+05:30");
  }
}

TEST(ClockTest, NowFormsParseBack) {
  const auto before = system_clock::now();
  const auto utc = parse_rfc3339(now_utc_rfc3339());
  const auto local = parse_rfc3339(now_local_rfc3339());
  const auto after = system_clock::now();
  // Has to be fatal, as both values are dereferenced below.
  ASSERT_TRUE(utc && local);
  EXPECT_LE(before, *utc);
  EXPECT_LE(*utc, after);
  // The local form is written to the second at least.
  EXPECT_LE(std::chrono::floor<std::chrono::seconds>(before), *local);
  EXPECT_LE(*local, after);
}

// With TZ set to UTC the local date can be worked out from the system clock by rounding down to
// days.
TEST(ClockTest, TodayLocalUsesTheLocalDate) {
  const ScopedTz tz("UTC");
  // Read before today_local(), so the date under test can be the same or one day later, but not
  // earlier.
  const auto now = system_clock::now();
  const Date today = today_local();
  const Date expected{std::chrono::floor<std::chrono::days>(now)};
  // Midnight may pass between the two reads.
  EXPECT_TRUE(today == expected || today == expected.add_days(1)) << today.to_string();
}

TEST(ClockTest, LocalDateIsTheDateInTheLocalZone) {
  // kBase is 01:02:03 UTC: still the day before west of Greenwich.
  {
    const ScopedTz tz("UTC");
    EXPECT_EQ(local_date(kBase).to_string(), "2026-12-17");
  }
  {
    const ScopedTz tz("EST5");
    EXPECT_EQ(local_date(kBase).to_string(), "2026-12-16");
  }
  {
    const ScopedTz tz("IST-5:30");
    // Six hours before kBase it is 19:02:03 UTC on the 16th; 5:30 ahead that is 00:32:03 on the
    // 17th.
    EXPECT_EQ(local_date(kBase - 6h).to_string(), "2026-12-17");
  }
}

// The first six texts name the same instant in different offsets and letter cases. Fraction digits
// after the ninth are dropped, not rounded.
TEST(ClockTest, ParseRfc3339ReadsOffsetsAndFractions) {
  const std::vector<std::pair<std::string, system_clock::time_point>> cases = {
      {"2026-12-17T01:02:03+00:00", kBase},
      {"2026-12-17T01:02:03Z", kBase},
      {"2026-12-17t01:02:03z", kBase},
      {"2026-12-17T02:02:03+01:00", kBase},
      {"2026-12-16T20:02:03-05:00", kBase},
      {"2026-12-17T06:32:03+05:30", kBase},
      {"2026-12-17T01:02:03.5Z", kBase + 500ms},
      {"2026-12-17T01:02:03.123456789+00:00", kBase + 123456789ns},
      {"2026-12-17T01:02:03.1234567891234Z", kBase + 123456789ns},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_rfc3339(text), expected) << text;
  const std::vector<system_clock::duration> offsets = {0ns, 7ms, 7us, 7ns};
  for (const auto offset : offsets) {
    // Covers writing and reading together for fractions of none, three, six and nine digits.
    EXPECT_EQ(parse_rfc3339(rfc3339_utc(kBase + offset)), kBase + offset);
  }
}

// Mostly near misses of an accepted text: a missing offset, an offset without colon or minutes, a
// point without digits, a space at either end. Values out of range are refused too and not carried
// over, among them hour 24, second 60 and 30 February.
TEST(ClockTest, ParseRfc3339RefusesOtherForms) {
  const std::vector<std::string> bad = {
      "",
      "2026-12-17",
      "2026-12-17T01:02:03",
      "2026-12-17 01:02:03Z",
      "2026-12-17T01:02Z",
      "2026-12-17T01:02:03.Z",
      "2026-12-17T01:02:03+0100",
      "2026-12-17T01:02:03+01",
      "2026-12-17T24:00:00Z",
      "2026-12-17T01:60:00Z",
      "2026-12-17T01:02:60Z",
      "2026-02-30T01:02:03Z",
      "2026-12-17T01:02:03+24:00",
      "2026-12-17T01:02:03Z ",
      " 2026-12-17T01:02:03Z",
      "2026-1-17T01:02:03Z",
  };
  for (const auto& text : bad) EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
}

}  // namespace
}  // namespace brevano::core
