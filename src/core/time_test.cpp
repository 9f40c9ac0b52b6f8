/*
 * Checks timestamp and date conversions on fixed values, without reading a clock. Stored text
 * without an offset must be taken as UTC, and text with one shifted to it.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(Time, IsoUtcAddsTheOffsetToNaiveStoredText) {
  struct Case {
    const char* stored;
    const char* iso;
  };
  const Case cases[] = {
      {"2026-01-02 03:04:05", "2026-01-02T03:04:05+00:00"},
      {"2026-03-01 10:15:00.123456", "2026-03-01T10:15:00.123456+00:00"},
      {"2026-03-01T10:15:00+02:00", "2026-03-01T08:15:00+00:00"},
      {"2026-03-01T23:15:00Z", "2026-03-01T23:15:00+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iso_utc(std::optional<std::string>(c.stored)), c.iso);
  EXPECT_EQ(iso_utc(std::optional<std::string>()), std::nullopt);
}

TEST(Time, StoredTimestampRoundTrips) {
  // The last microsecond digit shows whether any precision is lost on the way.
  const auto stamp = parse_timestamp("2025-12-31 23:59:59.500001");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(db_timestamp(*stamp), "2025-12-31 23:59:59.500001");
  // Well formed, so only the calendar check can refuse it.
  EXPECT_FALSE(parse_timestamp("2025-02-30 10:00:00"));
  EXPECT_FALSE(parse_timestamp("yesterday"));
}

TEST(Time, DatesParseAndStep) {
  auto d = Date::parse_iso("2024-02-28");
  // 2024 is a leap year, so one step reaches February 29 and two reach March.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->plus_days(1).iso(), "2024-02-29");
  EXPECT_EQ(d->plus_days(2).iso(), "2024-03-01");
  EXPECT_FALSE(Date::parse_iso("2023-02-29"));
}

}  // namespace
}  // namespace norvane
