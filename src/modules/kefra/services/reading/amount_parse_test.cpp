#include "modules/kefra/services/reading/amount_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/log.h"

namespace norvane::kefra {
namespace {

TEST(ParseAmount, ReadsBothNumberFormatsExactly) {
  struct Case {
    const char* input;
    const char* exact;  // nullptr: unreadable
    const char* money;
  };
  const Case cases[] = {
      {"1.234,56", "1234.56", "1234.56"},
      {"1,234.56", "1234.56", "1234.56"},
      {"1234,5", "1234.5", "1234.50"},
      {"1,234", "1234", "1234.00"},
      {"1.234", "1.234", "1.23"},  // one dot, four digits: a decimal point
      {"12.345", "12345", "12345.00"},
      {"1.234.567", "1234567", "1234567.00"},
      {"1.005", "1.005", "1.01"},  // exact value, then half up
      {"45.00 EUR", "45.00", "45.00"},
      {"€ 1.210,00", "1210.00", "1210.00"},
      {"$1,234.56", "1234.56", "1234.56"},
      {"£12", "12", "12.00"},
      {"1\xc2\xa0"
       "234,50",
       "1234.50", "1234.50"},  // non-breaking space as thousands separator
      {"-1.234,56", "-1234.56", "-1234.56"},
      {"-12.345", "-12.345", "-12.35"},  // not all digits without dots: the dot stays
      {"1,2,3", "123", "123.00"},        // several commas: thousands separators
      {"1,234,567.8", "1234567.8", "1234567.80"},
      {",5", "0.5", "0.50"},
      {"0012,30", "12.30", "12.30"},
      {"1e3", "1000", "1000.00"},
      {"١٢٣,٤٥", "123.45", "123.45"},  // Arabic-Indic digits
      {"  7  ", "7", "7.00"},
      {"abc", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"NaN", nullptr, nullptr},
      {"EUR", nullptr, nullptr},
      {"12 34,5x", nullptr, nullptr},
      {"1.2.3,4.5", nullptr, nullptr},
      {"inf", nullptr, nullptr},
      {"45.00 eur", nullptr, nullptr},  // markers are removed case-sensitively
      {"--5", nullptr, nullptr},
      {"1e999999999999", nullptr, nullptr},  // refused, never expanded
  };
  for (const auto& c : cases) {
    const auto exact = parse_amount_text(c.input);
    const auto money = parse_amount(c.input);
    if (c.exact == nullptr) {
      EXPECT_FALSE(exact) << c.input << " gave " << *exact;
      EXPECT_FALSE(money) << c.input;
      continue;
    }
    ASSERT_TRUE(exact) << c.input;
    EXPECT_EQ(*exact, c.exact) << c.input;
    ASSERT_TRUE(money) << c.input;
    EXPECT_EQ(money->to_string(), c.money) << c.input;
  }
}

TEST(ParseAmount, WarnsOnlyAboutUnreadableText) {
  LogCapture log;
  EXPECT_FALSE(parse_amount("abc"));
  EXPECT_TRUE(log.contains("parse_amount: could not parse 'abc'"));
  EXPECT_FALSE(parse_amount(""));
  EXPECT_FALSE(parse_amount("nan"));
  EXPECT_FALSE(parse_amount(ParseInput{}));
  EXPECT_EQ(log.count("parse_amount"), 1);
}

TEST(ParseAmount, NumbersAreTakenAtTheirValue) {
  // A spreadsheet cell holding the number 12.345 is twelve and a bit, not twelve thousand.
  EXPECT_EQ(parse_amount_text(12.345).value(), "12.345");
  EXPECT_EQ(parse_amount(1234.5)->to_string(), "1234.50");
  EXPECT_EQ(parse_amount(int64_t{-42})->to_string(), "-42.00");
  EXPECT_EQ(parse_amount(0.1 + 0.2)->to_string(), "0.30");
  EXPECT_FALSE(parse_amount(std::nan("")));
  EXPECT_FALSE(parse_amount(std::numeric_limits<double>::infinity()));
}

TEST(ParseAmount, DatesAndValuesBeyondMoneyRangeGiveNothing) {
  EXPECT_FALSE(parse_amount(Date{2024, 3, 15}));
  EXPECT_FALSE(parse_amount(utcnow()));
  // Exact text survives, but no Decimal holds it.
  const std::string huge = "123456789012345678901234567890123";
  EXPECT_EQ(parse_amount_text(huge).value(), huge);
  EXPECT_FALSE(parse_amount(huge));
}

}  // namespace
}  // namespace norvane::kefra
