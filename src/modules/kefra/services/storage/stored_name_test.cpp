#include "modules/kefra/services/storage/stored_name.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(SanitizeFileStem, NoClientNameReachesOutsideItsFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"../../evil", "evil"},
      {"..\\..\\windows\\system32", "windows_system32"},
      {"Factura Telefónica  marzo", "Factura_Telefonica_marzo"},
      {"  .hidden. ", "hidden"},
      {"a\tb\nc\x01"
       "d",
       "a_b_cd"},
      {"名前", ""},
      {"acme (2)", "acme_2"},
      {"__init__", "init"},
  };
  for (const auto& [text, stem] : cases)
    EXPECT_EQ(sanitize_file_stem(text), stem) << text;
}

TEST(StoredFileName, CarriesTheIdOnceWhereTheSettingsPutIt) {
  const StoredNameOptions prefix;
  const StoredNameOptions suffix{true, "suffix"};
  const StoredNameOptions no_id{false, "prefix"};
  struct Case {
    const char* upload;
    const char* typed;
    std::optional<long long> id;
    const StoredNameOptions* options;
    bool converted;
    const char* name;
  };
  const Case cases[] = {
      {"ACME marzo.PDF", "", 12, &prefix, false, "12_ACME_marzo.pdf"},
      {"12_acme.pdf", "", 12, &prefix, false, "12_acme.pdf"},
      {"acme.pdf", "", 12, &suffix, false, "acme_12.pdf"},
      {"acme_12.pdf", "", 12, &suffix, false, "acme_12.pdf"},
      {"acme.pdf", "", 12, &no_id, false, "acme.pdf"},
      {"acme.pdf", "", std::nullopt, &prefix, false, "acme.pdf"},
      {"photo.jpg", "Taxi aeropuerto", 7, &prefix, true, "7_Taxi_aeropuerto.pdf"},
      {"../../evil.pdf", "", 3, &prefix, false, "3_evil.pdf"},
      {"....pdf", "", std::nullopt, &prefix, false, "file.pdf"},
      {"scan", "", std::nullopt, &prefix, false, "scan.pdf"},
      {"a.p/df", "", std::nullopt, &prefix, false, "df.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_file_name(c.upload, c.typed, c.id, *c.options, c.converted), c.name)
        << c.upload;
  }
}

TEST(StorageYearAndPeriod, ARequestedPeriodOfTheActiveModeOrToday) {
  const Date today{2026, 5, 20};
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(storage_year_and_period("2025", "Q4", "quarter", today), (Pair{"2025", "Q4"}));
  EXPECT_EQ(storage_year_and_period("2025", "11-Nov", "month", today), (Pair{"2025", "11-Nov"}));
  EXPECT_EQ(storage_year_and_period("2025", "11-Nov", "quarter", today), (Pair{"2026", "Q2"}));
  EXPECT_EQ(storage_year_and_period("2025", std::nullopt, "quarter", today), (Pair{"2026", "Q2"}));
  EXPECT_EQ(storage_year_and_period("../x", "Q1", "quarter", today), (Pair{"2026", "Q2"}));
  EXPECT_EQ(storage_year_and_period(std::nullopt, std::nullopt, "weekly", today),
            (Pair{"2026", "Q2"}));
  EXPECT_EQ(storage_year_and_period(std::nullopt, std::nullopt, "month", today),
            (Pair{"2026", "05-May"}));
}

}  // namespace
}  // namespace norvane::kefra
