#include "core/decimal.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(Decimal, ParsesAndRoundsHalfUpAwayFromZero) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"12.3", "12.30"}, {"-0.005", "-0.01"},   {"0.005", "0.01"},
      {"1.004", "1.00"}, {"1.005", "1.01"},     {"1e3", "1000.00"},
      {"  7 ", "7.00"},  {"+2.5", "2.50"},      {"-1234567.891", "-1234567.89"},
      {".5", "0.50"},    {"0.0049999", "0.00"},
  };
  for (const auto& c : cases) {
    auto value = Decimal::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->to_string(), c.expected) << c.text;
  }
}

TEST(Decimal, RefusesWhatIsNotAPlainNumber) {
  for (const char* text : {"", "abc", "1,5", "1.2.3", "--1", "1e", "nan", "12 3"}) {
    EXPECT_FALSE(Decimal::parse(text)) << text;
  }
  EXPECT_THROW(Decimal::from_string("x"), std::invalid_argument);
}

TEST(Decimal, ReadsFloatsStoredBySqliteExactly) {
  // NUMERIC affinity stores "12.30" as the REAL 12.3; 0.1 + 0.2 style noise must not leak.
  EXPECT_EQ(Decimal::from_double(12.3)->to_string(), "12.30");
  EXPECT_EQ(Decimal::from_double(0.1 + 0.2)->to_string(), "0.30");
  EXPECT_EQ(Decimal::from_double(-1210.0)->to_string(), "-1210.00");
}

TEST(Decimal, ArithmeticStaysExact) {
  Decimal sum;
  for (int i = 0; i < 10; ++i)
    sum += Decimal::from_string("0.10");
  EXPECT_EQ(sum, Decimal::from_string("1.00"));
  EXPECT_EQ(Decimal::from_string("1000.00").percent(Decimal::from_string("21")).to_string(),
            "210.00");
  EXPECT_EQ(Decimal::from_string("10.05").percent(Decimal::from_string("21")).to_string(),
            "2.11");  // 2.1105 rounds half up
  EXPECT_EQ(Decimal::from_string("100.00").times("0.015").to_string(), "1.50");
  EXPECT_EQ(Decimal::from_string("10.00").divided_by(Decimal::from_string("3"))->to_string(),
            "3.33");
  EXPECT_FALSE(Decimal::from_string("1").divided_by(Decimal()));
}

}  // namespace
}  // namespace norvane
