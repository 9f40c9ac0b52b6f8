#include "modules/kefra/services/ocr/ocr_language_codes.h"

#include <cctype>

#include "core/text/unicode.h"

namespace norvane::kefra {

namespace {

bool all_letters(const std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (!std::isalpha(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

const std::vector<OcrLanguageName>& common_ocr_languages() {
  static const std::vector<OcrLanguageName> languages = {
      {"spa", "Spanish"},
      {"eng", "English"},
      {"fra", "French"},
      {"deu", "German"},
      {"ita", "Italian"},
      {"por", "Portuguese"},
      {"cat", "Catalan"},
      {"nld", "Dutch"},
      {"pol", "Polish"},
      {"rus", "Russian"},
      {"chi_sim", "Chinese (Simp.)"},
      {"chi_tra", "Chinese (Trad.)"},
      {"jpn", "Japanese"},
      {"kor", "Korean"},
      {"ara", "Arabic"},
      {"heb", "Hebrew"},
      {"tur", "Turkish"},
      {"ces", "Czech"},
      {"swe", "Swedish"},
      {"nor", "Norwegian"},
      {"dan", "Danish"},
      {"fin", "Finnish"},
      {"ell", "Greek"},
      {"hun", "Hungarian"},
      {"ron", "Romanian"},
      {"ukr", "Ukrainian"},
      {"vie", "Vietnamese"},
      {"eus", "Basque"},
      {"glg", "Galician"},
  };
  return languages;
}

std::string ocr_language_display_name(const std::string& code) {
  for (const auto& language : common_ocr_languages()) {
    if (code == language.code) return language.display;
  }
  return code;
}

bool is_valid_language_code(const std::string& code) {
  const size_t underscore = code.find('_');
  const size_t base = underscore == std::string::npos ? code.size() : underscore;
  if (base < 2 || base > 4 || !all_letters(code, 0, base)) return false;
  if (underscore == std::string::npos) return true;
  return underscore + 1 < code.size() && all_letters(code, underscore + 1, code.size());
}

std::optional<std::string> normalize_language_combination(const std::string& value) {
  std::string text(text::trim(value));
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text.empty()) return text;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    const std::string part =
        text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (!is_valid_language_code(part)) return std::nullopt;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return text;
}

}  // namespace norvane::kefra
