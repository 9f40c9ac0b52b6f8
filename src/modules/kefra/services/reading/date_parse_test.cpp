/*
 * Pins parse_date from three sides: a table of texts and the dates they must give, values that
 * already are dates or timestamps, and the warning for unreadable text. The table compares ISO
 * strings, so a failure shows both dates in one form. Because the first fitting layout wins, the
 * ambiguous rows are what guard the layout order.
 */
#include "modules/kefra/services/reading/date_parse.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace norvane::kefra {
namespace {

TEST(ParseDate, LayoutsInOrderDayFirstWins) {
  struct Case {
    const char* input;
    const char* iso;  // nullptr: unreadable
  };
  const Case cases[] = {
      {"15/03/2024", "2024-03-15"},
      {"03/04/2024", "2024-04-03"},  // both readings valid: day first
      {"12/31/2024", "2024-12-31"},  // fails day first, read month first
      {"3/4/2024", "2024-04-03"},
      {"2024-03-15", "2024-03-15"},
      {"15-03-2024", "2024-03-15"},
      {"15/03/24", "2024-03-15"},
      {"01/02/68", "2068-02-01"},
      {"01/02/69", "1969-02-01"},
      {"12/31/99", "1999-12-31"},
      {"2024/03/15", "2024-03-15"},
      {"15.03.2024", "2024-03-15"},
      {"April 26, 2026", "2026-04-26"},
      {"april 26 2026", "2026-04-26"},
      {"26 APRIL 2026", "2026-04-26"},
      {"Apr 26, 2026", "2026-04-26"},
      {"Apr 26 2026", "2026-04-26"},
      {"26 Apr 2026", "2026-04-26"},
      {"May  5,   2026", "2026-05-05"},
      {"15/03/2024 10:30", "2024-03-15"},  // time of day dropped
      {"2024-03-15 10:30:00", "2024-03-15"},
      {"  15/03/2024\n", "2024-03-15"},
      {"29/02/2024", "2024-02-29"},
      {"29/02/2023", nullptr},  // no such day in either reading
      {"31.12.23", "2023-12-31"},
      {"19 de julio de 2026", "2026-07-19"},
      {"23 julio 2026", "2026-07-23"},
      {"3 d'abril de 2024", "2024-04-03"},
      {"02 Juillet 2015", "2015-07-02"},
      {"7. Mai 2014", "2014-05-07"},
      {"29 maart 2014", "2014-03-29"},
      {"1 desembre 2024", "2024-12-01"},
      {"Juli 5, 2026", "2026-07-05"},
      {"30 febrero 2024", nullptr},
      {"5 Brumaire 2024", nullptr},
      {"15/03/2024 extra", nullptr},
      {"2024-3-15x", nullptr},
      {"0/03/2024", nullptr},
      {"32/01/2024", nullptr},
      {"15/13/2024", nullptr},
      {"01/01/0000", nullptr},
      {"Sept 5, 2026", "2026-09-05"},
      {"", nullptr},
      {"nan", nullptr},
  };
  for (const auto& c : cases) {
    const auto date = parse_date(c.input);
    if (c.iso == nullptr) {
      // The text after << is evaluated only when the expectation fails, which is when date holds a
      // value, so date->iso() never touches an empty optional.
      EXPECT_FALSE(date) << c.input << " gave " << date->iso();
    } else {
      // ASSERT leaves the whole test at the first unreadable row, which keeps the dereference
      // below valid but also leaves later rows unchecked.
      ASSERT_TRUE(date) << c.input;
      EXPECT_EQ(date->iso(), c.iso) << c.input;
    }
  }
}

TEST(ParseDate, DatesTimestampsAndNothing) {
  EXPECT_EQ(parse_date(Date{2024, 3, 15}), (Date{2024, 3, 15}));
  // One second before midnight: rounding or a shift to a zone east of UTC would give 16 March.
  const auto stamp = parse_timestamp("2024-03-15 23:59:59");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(parse_date(*stamp), (Date{2024, 3, 15}));
  EXPECT_FALSE(parse_date(ParseInput{}));
  // A number is not taken as compact digits: 20240315 must not become 15 March 2024.
  EXPECT_FALSE(parse_date(int64_t{20240315}));
}

TEST(ParseDate, WarnsAboutUnreadableText) {
  LogCapture log;
  EXPECT_FALSE(parse_date("32.12.23"));
  EXPECT_TRUE(log.contains("parse_date: could not parse '32.12.23'"));
  // Blank text is nothing rather than unreadable, so the count below stays at the one warning from
  // "32.12.23".
  EXPECT_FALSE(parse_date("  "));
  EXPECT_EQ(log.count("parse_date"), 1);
}

}  // namespace
}  // namespace norvane::kefra
