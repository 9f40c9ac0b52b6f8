/*
 * Converts between calendar dates, UTC instants in microseconds and their text forms, and provides
 * the clocks. Reading goes through Date::parse_iso() and then parse_timestamp(), which normalizes
 * any offset to UTC. Writing starts from db_timestamp(), whose fixed columns iso_utc() edits in
 * place. The functions taking stored text chain the two, and hand back text they cannot read
 * unchanged.
 */
#include "core/time.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace norvane {

namespace {

bool read_int(std::string_view text, size_t pos, size_t len, int& out) {
  if (pos + len > text.size()) return false;
  auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, out);
  // from_chars stops at the first character it cannot use, so the pointer check rejects a
  // half-read field such as "1x".
  return ec == std::errc() && ptr == text.data() + pos + len;
}

bool valid_date(int y, int m, int d) {
  using namespace std::chrono;
  // ok() knows month lengths and leap years, so 2023-02-29 is refused.
  return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}
      .ok();
}

}  // namespace

std::string Date::iso() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

std::optional<Date> Date::parse_iso(std::string_view text) {
  Date d;
  // The length test comes first so that indexes 4 and 7 exist.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!read_int(text, 0, 4, d.year) || !read_int(text, 5, 2, d.month) ||
      !read_int(text, 8, 2, d.day)) {
    return std::nullopt;
  }
  // Longer text is accepted after a space or "T" and its tail ignored, which lets
  // parse_timestamp() pass its whole input here.
  if (text.size() > 10 && text[10] != ' ' && text[10] != 'T') return std::nullopt;
  if (!valid_date(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

std::chrono::sys_days Date::days() const {
  using namespace std::chrono;
  return sys_days{year_month_day{std::chrono::year{year},
                                 std::chrono::month{static_cast<unsigned>(month)},
                                 std::chrono::day{static_cast<unsigned>(day)}}};
}

Date Date::from_days(std::chrono::sys_days days) {
  std::chrono::year_month_day ymd{days};
  return Date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
              static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

Date Date::plus_days(int n) const {
  // Counting in days lets the calendar handle month ends: 2024-02-28 plus 2 is 2024-03-01. A
  // negative `n` steps back.
  return from_days(days() + std::chrono::days{n});
}

TimePoint utcnow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

Date utc_date(TimePoint t) {
  // floor rounds towards the past, so an instant just before 1970 falls on 1969-12-31; a
  // truncating cast would give 1970-01-01.
  return Date::from_days(std::chrono::floor<std::chrono::days>(t));
}

std::string db_timestamp(TimePoint t) {
  using namespace std::chrono;
  const auto day_start = floor<days>(t);
  const Date date = Date::from_days(day_start);
  // Never negative, thanks to the floor above. A remainder of 36900.123456 seconds splits into 10
  // h, 15 min, 0 s and 123456 µs.
  const auto since_midnight = t - day_start;
  const auto h = duration_cast<hours>(since_midnight);
  const auto m = duration_cast<minutes>(since_midnight - h);
  const auto s = duration_cast<seconds>(since_midnight - h - m);
  const auto us = duration_cast<microseconds>(since_midnight - h - m - s);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s %02d:%02d:%02d.%06lld", date.iso().c_str(),
                static_cast<int>(h.count()), static_cast<int>(m.count()),
                static_cast<int>(s.count()), static_cast<long long>(us.count()));
  return buffer;
}

std::optional<TimePoint> parse_timestamp(std::string_view text) {
  auto date = Date::parse_iso(text);
  if (!date) return std::nullopt;
  TimePoint t{
      std::chrono::duration_cast<std::chrono::microseconds>(date->days().time_since_epoch())};
  // A bare date means midnight UTC.
  if (text.size() == 10) return t;
  int h = 0, m = 0, s = 0;
  // read_int() checks its own bounds; the size test then protects the access to index 13.
  if (!read_int(text, 11, 2, h) || text.size() < 16 || text[13] != ':' ||
      !read_int(text, 14, 2, m)) {
    return std::nullopt;
  }
  size_t pos = 16;
  if (pos < text.size() && text[pos] == ':') {
    if (!read_int(text, 17, 2, s)) return std::nullopt;
    pos = 19;
  }
  long long micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the sixth are dropped but still consumed, so that `pos` reaches the zone.
      if (digits < 6) {
        micros = micros * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    // Scales a short fraction to microseconds: ".5" gives 5, then five multiplications make
    // 500000.
    for (; digits < 6; ++digits)
      micros *= 10;
  }
  // Second 60 is accepted for leap seconds and rolls into the next minute when added.
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  t += std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{s} +
       std::chrono::microseconds{micros};
  if (pos < text.size()) {
    std::string_view zone = text.substr(pos);
    if (zone == "Z" || zone == "z") return t;
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
      int zh = 0, zm = 0;
      if (!read_int(zone, 1, 2, zh) || !read_int(zone, 4, 2, zm)) return std::nullopt;
      auto offset = std::chrono::hours{zh} + std::chrono::minutes{zm};
      // Local time ahead of UTC has a positive offset, so it is subtracted: 10:15+02:00 is 08:15
      // UTC.
      return zone[0] == '+' ? t - offset : t + offset;
    }
    return std::nullopt;
  }
  return t;
}

std::string iso_utc(TimePoint t) {
  std::string text = db_timestamp(t);
  // Index 10 is the space after the date and index 19 the dot of the fraction, which holds for
  // four-digit years.
  text[10] = 'T';
  if (text.compare(19, 7, ".000000") == 0) text.erase(19);
  return text + "+00:00";
}

std::optional<std::string> iso_naive(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto t = parse_timestamp(*stored);
  if (!t) return stored;
  std::string text = iso_utc(*t);
  // Cuts the six characters of "+00:00".
  return text.substr(0, text.size() - 6);
}

std::optional<std::string> iso_utc(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto t = parse_timestamp(*stored);
  if (!t) return stored;
  return iso_utc(*t);
}

namespace {

class SystemClock : public Clock {
 public:
  TimePoint now_utc() const override { return utcnow(); }
  // The date in the process's time zone, which can differ from the UTC date near midnight. tm
  // counts years from 1900 and months from 0.
  Date today_local() const override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
};

}  // namespace

const Clock& Clock::system() {
  // Built on the first call, safely across threads, and alive until the program ends.
  static SystemClock clock;
  return clock;
}

FixedClock::FixedClock(TimePoint now, std::optional<Date> today) : now_(now), today_(today) {}

Date FixedClock::today_local() const {
  // A given date stays put when set() moves the clock; without one, today follows `now_` in UTC.
  return today_ ? *today_ : utc_date(now_);
}

}  // namespace norvane
