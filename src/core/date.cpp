/*
 * Converts between calendar fields, ISO text and a single stored day count, and does the date
 * arithmetic on top of it. Parsing ends in from_ymd, which applies the year range and rejects
 * impossible days; the accessors rebuild year, month and day from the count on every call. The
 * plain add functions do not check the 1..9999 range, while the checked ones test the amount
 * against first() and last() or a month index before handing over to them.
 */
#include "core/date.hpp"

#include <fmt/format.h>

namespace brevano::core {

namespace {

std::chrono::year_month_day ymd_of(std::chrono::sys_days days) {
  return std::chrono::year_month_day{days};
}

}  // namespace

std::optional<Date> Date::from_ymd(int year, unsigned month, unsigned day) {
  // Tested separately because ok() alone would accept year 0 and negative years.
  if (year < 1 || year > 9999) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                        std::chrono::day{day}};
  if (!ymd.ok()) return std::nullopt;
  return Date{std::chrono::sys_days{ymd}};
}

std::optional<Date> Date::parse(std::string_view text) {
  // The length test comes first, so every fixed position read below is inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto number = [&](std::size_t pos, std::size_t len) -> int {
    int value = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      // A sign or space counts as a bad character too, so -1 can only mean failure.
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  if (year < 0 || month < 0 || day < 0) return std::nullopt;
  return from_ymd(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

std::string Date::to_string() const {
  return fmt::format("{:04}-{:02}-{:02}", year(), month(), day());
}

int Date::year() const {
  return static_cast<int>(ymd_of(days_).year());
}
unsigned Date::month() const {
  return static_cast<unsigned>(ymd_of(days_).month());
}
unsigned Date::day() const {
  return static_cast<unsigned>(ymd_of(days_).day());
}

Date Date::add_days(long long days) const {
  return Date{days_ + std::chrono::days{days}};
}

Date::IsoWeek Date::iso_week() const {
  namespace chrono = std::chrono;
  // The Thursday of this date's Monday-to-Sunday week names the week's year.
  const unsigned weekday_number = chrono::weekday{days_}.iso_encoding();  // Monday 1 .. Sunday 7
  // 2024-12-30 is a Monday (1), so 3 days are added: 2025-01-02, one day into 2025, and 1 / 7 + 1
  // gives week 1.
  const chrono::sys_days thursday = days_ + chrono::days{4 - static_cast<int>(weekday_number)};
  const chrono::year iso_year = chrono::year_month_day{thursday}.year();
  const auto into_year = (thursday - chrono::sys_days{iso_year / chrono::January / 1}).count();
  return {static_cast<int>(iso_year), static_cast<unsigned>(into_year / 7 + 1)};
}

Date Date::add_months(int months) const {
  const std::chrono::year_month_day ymd = ymd_of(days_);
  const std::chrono::year_month target =
      std::chrono::year_month{ymd.year(), ymd.month()} + std::chrono::months{months};
  const std::chrono::day last = std::chrono::year_month_day_last{
      target.year(),
      std::chrono::month_day_last{
          target.month()}}.day();
  // Without the clamp, 2024-02-31 would convert to 2024-03-02, spilling into the next month.
  const std::chrono::day day = ymd.day() < last ? ymd.day() : last;
  return Date{
      std::chrono::sys_days{std::chrono::year_month_day{target.year(), target.month(), day}}};
}

long long Date::days_since(const Date& other) const {
  return (days_ - other.days_).count();
}

Date Date::first() {
  return Date{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};
}

Date Date::last() {
  return Date{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}};
}

std::optional<Date> Date::checked_add_days(long long days) const {
  // Both bounds are a few million days away, so comparing before adding
  // never overflows.
  if (days > last().days_since(*this) || days < first().days_since(*this)) return std::nullopt;
  return add_days(days);
}

std::optional<Date> Date::checked_add_months(long long months) const {
  // Months counted from year 0: 2024-01 is 24288. The limits below are moved by this index instead
  // of adding `months` to it, so a huge amount cannot overflow.
  const long long index = static_cast<long long>(year()) * 12 + (month() - 1);
  constexpr long long kFirst = 1 * 12;
  constexpr long long kLast = 9999 * 12 + 11;
  if (months > kLast - index || months < kFirst - index) return std::nullopt;
  return add_months(static_cast<int>(months));
}

}  // namespace brevano::core
