#include "modules/kefra/services/ocr/ocr_language_setting.h"

#include "core/base/log.h"
#include "core/settings.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/ocr/ocr_language_codes.h"

namespace norvane::kefra {

namespace {

std::string configured_or_spanish(const std::string& configured_default) {
  const std::string configured(text::trim(configured_default));
  return configured.empty() ? "spa" : configured;
}

}  // namespace

std::string active_ocr_language(db::Database& db, const std::string& configured_default) {
  std::string chosen;
  try {
    chosen = std::string(text::trim(AppSetting::get_text(db, kOcrLanguageSetting)));
  } catch (const std::exception& e) {
    logger("kefra.ocr")->warn("Could not read the OCR language setting: {}", e.what());
  }
  return chosen.empty() ? configured_or_spanish(configured_default) : chosen;
}

ActiveLanguageUpdate store_active_ocr_language(db::Database& db, const std::string& value,
                                               const std::string& configured_default) {
  const auto normalized = normalize_language_combination(value);
  if (!normalized) {
    return {false, "", kInvalidLanguageCombination};
  }
  AppSetting::set(db, kOcrLanguageSetting, *normalized);
  return {true, normalized->empty() ? configured_or_spanish(configured_default) : *normalized, ""};
}

}  // namespace norvane::kefra
