#include "modules/kefra/services/ocr_language_setting.h"

#include "core/settings.h"
#include "modules/kefra/services/ocr_language_codes.h"
#include "web/log.h"

namespace norvane::kefra {

namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string configured_or_spanish(const std::string& configured_default) {
  const std::string configured = trim(configured_default);
  return configured.empty() ? "spa" : configured;
}

}  // namespace

std::string active_ocr_language(db::Database& db, const std::string& configured_default) {
  std::string chosen;
  try {
    chosen = trim(AppSetting::get_text(db, kOcrLanguageSetting));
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
