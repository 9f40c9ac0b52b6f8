#include "core/services/xlsx_cell_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvane {
namespace {

TEST(FloatText, SpellsFloatsLikePython) {
  const std::vector<std::pair<double, std::string>> cases = {
      {100.0, "100.0"},
      {-45.5, "-45.5"},
      {1234.56, "1234.56"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e+16"},
      {1.5e-5, "1.5e-05"},
      {123456789.0, "123456789.0"},
      {0.0001, "0.0001"},
      {-0.0, "-0.0"},
      {1e22, "1e+22"},
      {9999999999999998.0, "9999999999999998.0"},
      {NAN, "nan"},
      {-INFINITY, "-inf"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(float_text(value), text) << text;
}

TEST(IsDateFormat, RecognisesBuiltInAndCustomDateFormatsOnly) {
  struct Case {
    int id;
    std::string code;
    bool date;
  };
  const std::vector<Case> cases = {
      {14, "", true},
      {22, "", true},
      {47, "", true},
      {0, "General", false},
      {2, "0.00", false},
      {10, "0.00%", false},
      {164, "dd/mm/yyyy", true},
      {165, "d mmm yyyy", true},
      {166, "[h]:mm", true},
      {167, "hh:mm:ss AM/PM", true},
      {168, "#,##0.00 \"days\"", false},  // letters inside quotes are literal text
      {169, "[Red]#,##0.00", false},      // a colour is not a date
      {170, "[$-409]0.00", false},        // nor a locale
      {171, "[$-409]d-mmm-yy", true},
      {172, "0.00E+00", false},
      {173, "#,##0\\d", false},  // an escaped letter is literal
      {174, "@", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_date_format(c.id, c.code), c.date) << c.code;
}

TEST(SerialDateText, FollowsBothDateSystemsAndThePhantomLeapDay) {
  struct Case {
    double serial;
    bool date1904;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {1, false, "1900-01-01 00:00:00"},
      {59, false, "1900-02-28 00:00:00"},
      {60, false, "1900-02-28 00:00:00"},  // 29 February 1900 never existed
      {61, false, "1900-03-01 00:00:00"},
      {45731, false, "2025-03-15 00:00:00"},
      {45731.604166666664, false, "2025-03-15 14:30:00"},
      {44269, true, "2025-03-15 00:00:00"},
      {1, true, "1904-01-02 00:00:00"},
      {0.5, false, "12:00:00"},                          // below one day: a time of day
      {45731.5000000001, false, "2025-03-15 12:00:00"},  // float noise rounds away
      {45731.50001, false, "2025-03-15 12:00:00.864000"},
      {-1, false, std::nullopt},
      {3e6, false, std::nullopt},
      {NAN, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serial_date_text(c.serial, c.date1904), c.text) << c.serial;
  }
}

TEST(NumberCellText, KeepsIntegersExactAndSpellsFloatsPlainly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-45.5", "-45.5"},
      {"100", "100"},
      {"007", "7"},
      {"-0", "0"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"1.0", "1.0"},
      {"1.10", "1.1"},
      {"0.0", "0.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"123456789012345.6", "123456789012345.6"},
      {"12345678901234567.5", "1.2345678901234568e+16"},
      {"1E3", "1000.0"},
      {"1e999", "inf"},
      {"-1e-999", "-0.0"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& [stored, text] : cases)
    EXPECT_EQ(number_cell_text(stored), text) << stored;
}

TEST(IsoDateCellText, ReadsIsoDateCells) {
  EXPECT_EQ(iso_date_cell_text("2025-03-15T10:20:30Z"), "2025-03-15 10:20:30");
  EXPECT_EQ(iso_date_cell_text("2025-03-15"), "2025-03-15 00:00:00");
}

TEST(UnescapeOoxmlText, DecodesEscapedControlCharacters) {
  EXPECT_EQ(unescape_ooxml_text("a_x000D_b_x0009_c"), "a\rb\tc");
  EXPECT_EQ(unescape_ooxml_text("_x005F_x000D_"), "_x000D_");
  EXPECT_EQ(unescape_ooxml_text("_x00e9_"), "\xC3\xA9");
  EXPECT_EQ(unescape_ooxml_text("_x12_ and _xZZZZ_"), "_x12_ and _xZZZZ_");
}

}  // namespace
}  // namespace norvane
