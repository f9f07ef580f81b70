// Date: a calendar date without time or zone, written "%Y-%m-%d".
#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace brevano::core {

class Date {
 public:
  constexpr Date() = default;  // 1970-01-01
  explicit constexpr Date(std::chrono::sys_days days) : days_(days) {}

  // nullopt for an impossible date (2024-02-30) or year outside 1..9999.
  static std::optional<Date> from_ymd(int year, unsigned month, unsigned day);
  // Strict "%Y-%m-%d": four-digit year, two-digit month and day.
  static std::optional<Date> parse(std::string_view text);

  std::string to_string() const;  // "2025-01-31"

  int year() const;
  unsigned month() const;
  unsigned day() const;
  std::chrono::sys_days sys_days() const { return days_; }

  Date add_days(long long days) const;
  // Adds months keeping the day, clamped to the target month's last day
  // (2024-01-31 + 1 month = 2024-02-29).
  Date add_months(int months) const;
  // Days from `other` to this date (negative when this is earlier).
  long long days_since(const Date& other) const;

  // The ISO 8601 week: weeks start on Monday, and week 1 is the one that
  // holds the year's first Thursday, so 2024-12-30 is in week 1 of 2025.
  struct IsoWeek {
    int year;
    unsigned week;
  };
  IsoWeek iso_week() const;

  // The same steps, for amounts that come from outside: nullopt when the
  // result would fall outside the years 1..9999 (the range parse accepts),
  // instead of arithmetic that overflows or leaves the calendar.
  std::optional<Date> checked_add_days(long long days) const;
  std::optional<Date> checked_add_months(long long months) const;

  static Date first();  // 0001-01-01
  static Date last();   // 9999-12-31

  friend auto operator<=>(const Date&, const Date&) = default;

 private:
  std::chrono::sys_days days_{};
};

}  // namespace brevano::core
