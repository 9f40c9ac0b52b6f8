#include "core/text/strict_integer.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/base/error.h"

namespace norvane::text {
namespace {

using json = nlohmann::json;

enum class Expect { value, not_an_integer, out_of_range };

struct Case {
  json input;
  Expect expect;
  long long value = 0;
};

// Values as a request body carries them: parsed from JSON text, so that 2.0 stays a float and
// 18446744073709551615 arrives as an unsigned integer.
json parsed(const char* text) {
  return json::parse(text);
}

TEST(StrictInteger, AcceptsJsonIntegersAndPlainDigitTextOnly) {
  const Case cases[] = {
      {parsed("5"), Expect::value, 5},
      {parsed("-5"), Expect::value, -5},
      {parsed("0"), Expect::value, 0},
      {parsed("-0"), Expect::value, 0},
      {"10", Expect::value, 10},
      {" 12 ", Expect::value, 12},
      {"\t42\n", Expect::value, 42},
      {"-3", Expect::value, -3},
      {"007", Expect::value, 7},
      {"00000000000000000005", Expect::value, 5},  // 20 characters
      {parsed("1000000000"), Expect::value, 1000000000},
      {"-1000000000", Expect::value, -1000000000},

      {parsed("true"), Expect::not_an_integer},
      {parsed("false"), Expect::not_an_integer},
      {parsed("null"), Expect::not_an_integer},
      {parsed("2.0"), Expect::not_an_integer},
      {parsed("1e3"), Expect::not_an_integer},
      {parsed("[1]"), Expect::not_an_integer},
      {parsed("{\"n\": 1}"), Expect::not_an_integer},
      {"", Expect::not_an_integer},
      {"   ", Expect::not_an_integer},
      {"-", Expect::not_an_integer},
      {"+5", Expect::not_an_integer},
      {"--5", Expect::not_an_integer},
      {"2.0", Expect::not_an_integer},
      {"5e2", Expect::not_an_integer},
      {"0x10", Expect::not_an_integer},
      {"5 5", Expect::not_an_integer},
      {"12abc", Expect::not_an_integer},
      {"\xEF\xBC\x91\xEF\xBC\x92", Expect::not_an_integer},  // full-width "12"
      {"\xD9\xA3", Expect::not_an_integer},                  // Arabic-Indic 3
      {"\xE2\x88\x92"
       "5",
       Expect::not_an_integer},  // minus sign, not a hyphen
      {"\xC2\xA0"
       "5",
       Expect::not_an_integer},                           // no-break space is not trimmed
      {"000000000000000000005", Expect::not_an_integer},  // 21 characters
      {"-99999999999999999999", Expect::not_an_integer},  // 21 characters

      {parsed("1000000001"), Expect::out_of_range},
      {parsed("-1000000001"), Expect::out_of_range},
      {"2000000000", Expect::out_of_range},
      {"99999999999999999999", Expect::out_of_range},  // beyond any 64-bit integer
      {"-9999999999999999999", Expect::out_of_range},  // 20 characters, below any 64-bit
      {parsed("18446744073709551615"), Expect::out_of_range},
      {json(LLONG_MIN), Expect::out_of_range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    const auto value = strict_integer(c.input);
    switch (c.expect) {
      case Expect::value:
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(read_strict_integer(c.input, "from"), c.value);
        break;
      case Expect::not_an_integer:
        EXPECT_FALSE(value);
        try {
          read_strict_integer(c.input, "from");
          ADD_FAILURE() << "accepted";
        } catch (const InvalidInput& e) {
          EXPECT_STREQ(e.what(), "\"from\" must be an integer.");
        }
        break;
      case Expect::out_of_range:
        EXPECT_FALSE(value);
        try {
          read_strict_integer(c.input, "from");
          ADD_FAILURE() << "accepted";
        } catch (const InvalidInput& e) {
          EXPECT_STREQ(e.what(), "\"from\" is out of range.");
        }
        break;
    }
  }
}

TEST(StrictInteger, TheLimitIsTheCallers) {
  EXPECT_EQ(strict_integer(json(5000), 5000), 5000);
  EXPECT_FALSE(strict_integer(json(5001), 5000));
  EXPECT_FALSE(strict_integer("-5001", 5000));
}

}  // namespace
}  // namespace norvane::text
