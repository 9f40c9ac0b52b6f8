#include "modules/kefra/services/ocr/ocr_language_codes.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(OcrLanguageCodes, ValidCodesAreLettersWithAnOptionalVariant) {
  for (const char* code : {"eng", "es", "spa", "ENG", "chi_sim", "deu_latf", "abcd"}) {
    EXPECT_TRUE(is_valid_language_code(code)) << code;
  }
  for (const char* code : {"", "e", "xx1", "abcde", "chi_", "_sim", "eng.traineddata", "../eng",
                           "eng/x", "e n", "chi_sim_x1", "spa+deu"}) {
    EXPECT_FALSE(is_valid_language_code(code)) << code;
  }
}

TEST(OcrLanguageCodes, CombinationsAreTrimmedLowerCasedAndChecked) {
  EXPECT_EQ(normalize_language_combination("spa+DEU"), "spa+deu");
  EXPECT_EQ(normalize_language_combination("  chi_SIM+eng "), "chi_sim+eng");
  EXPECT_EQ(normalize_language_combination("   "), "");
  for (const char* bad : {"spa,deu", "spa+", "+spa", "spa++deu", "spa deu", "xx1"}) {
    EXPECT_EQ(normalize_language_combination(bad), std::nullopt) << bad;
  }
}

TEST(OcrLanguageCodes, DisplayNamesComeFromTheCommonList) {
  EXPECT_EQ(common_ocr_languages().size(), 29u);
  EXPECT_EQ(std::string(common_ocr_languages().front().code), "spa");
  EXPECT_EQ(std::string(common_ocr_languages().back().code), "glg");
  EXPECT_EQ(ocr_language_display_name("chi_tra"), "Chinese (Trad.)");
  EXPECT_EQ(ocr_language_display_name("frk"), "frk");
}

}  // namespace
}  // namespace norvane::kefra
