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

TEST(StoredFileName, ANameTooLongForTheFileSystemIsShortenedKeepingItsIdAndExtension) {
  const StoredNameOptions prefix;
  const StoredNameOptions suffix{true, "suffix"};
  const std::string a(300, 'a');
  struct Case {
    std::string upload;
    std::optional<long long> id;
    const StoredNameOptions* options;
    std::string name;
  };
  const Case cases[] = {
      {a + ".pdf", 12, &prefix, "12_" + std::string(193, 'a') + ".pdf"},
      {a + ".pdf", 12, &suffix, std::string(193, 'a') + "_12.pdf"},
      {a + ".pdf", std::nullopt, &prefix, std::string(196, 'a') + ".pdf"},
      // The ID the stem already carries stays where it is.
      {"12_" + a + ".xsig", 12, &prefix, "12_" + std::string(192, 'a') + ".xsig"},
      {a + "_12.pdf", 12, &suffix, std::string(193, 'a') + "_12.pdf"},
      // No separator is left dangling where the cut falls.
      {std::string(192, 'a') + "_" + a + ".pdf", 12, &prefix,
       "12_" + std::string(192, 'a') + ".pdf"},
  };
  for (const auto& c : cases) {
    const std::string name = stored_file_name(c.upload, "", c.id, *c.options);
    EXPECT_EQ(name, c.name) << c.upload;
    EXPECT_LE(name.size(), kMaxStoredNameBytes);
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
