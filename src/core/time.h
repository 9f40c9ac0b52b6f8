#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Calendar date without a time of day.
struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  auto operator<=>(const Date&) const = default;
  std::string iso() const;  // YYYY-MM-DD
  static std::optional<Date> parse_iso(std::string_view text);
  std::chrono::sys_days days() const;
  static Date from_days(std::chrono::sys_days days);
  Date plus_days(int n) const;
};

// The current instant in UTC, to the microsecond.
TimePoint utcnow();

// Stored form of a timestamp: UTC wall-clock time without an offset,
// "2026-03-01 10:15:00.123456".
std::string db_timestamp(TimePoint t);
// Reads a stored timestamp (with or without fraction, "T" or space, with or without an offset).
std::optional<TimePoint> parse_timestamp(std::string_view text);
// ISO-8601 with an explicit "+00:00": naive stored text is UTC. Absent stays absent.
std::optional<std::string> iso_utc(const std::optional<std::string>& stored);
std::string iso_utc(TimePoint t);
// ISO-8601 of a stored UTC timestamp without an offset ("2026-03-01T10:15:00.123456", the
// fraction only when there is one). Absent stays absent; unreadable text is returned as is.
std::optional<std::string> iso_naive(const std::optional<std::string>& stored);

// Injected wherever dates decide an outcome, so tests can fix "now" and "today".
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now_utc() const = 0;
  virtual Date today_local() const = 0;
  static const Clock& system();
};

class FixedClock : public Clock {
 public:
  explicit FixedClock(TimePoint now, std::optional<Date> today = std::nullopt);
  TimePoint now_utc() const override { return now_; }
  Date today_local() const override;
  void set(TimePoint now) { now_ = now; }

 private:
  TimePoint now_;
  std::optional<Date> today_;
};

Date utc_date(TimePoint t);

}  // namespace norvane
