/*
 * Reads single statement cells into amounts and dates, accepting both comma and point decimals. An
 * empty or "nan" cell gives no value silently; one that holds something unreadable also gives none
 * but logs a warning, so callers see the same nullopt for both.
 */
#include "modules/kefra/services/bank/bank_values.h"

#include <algorithm>
#include <regex>

#include "core/base/log.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/date_parse.h"

namespace norvane::kefra {

namespace {

// The part must not be empty: it would be found at once every time and the loop would never end.
void remove_all(std::string& text, const std::string& part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) {
    text.erase(at, part.size());
  }
}

bool is_missing(const std::string& text) {
  return text.empty() || text == "nan" || text == "NaN";
}

}  // namespace

std::optional<Decimal> read_bank_amount(const std::string& cell) {
  std::string text(text::trim(cell));
  // Stripped before the missing check, so a cell holding only "EUR" counts as empty.
  for (const char* noise : {"\xE2\x82\xAC", "EUR", " ", "\xC2\xA0"})
    remove_all(text, noise);
  if (is_missing(text)) return std::nullopt;
  static const std::regex two_decimals(R"(,\d{2}$)");
  static const std::regex one_decimal(R"(,\d$)");
  const auto commas = std::count(text.begin(), text.end(), ',');
  // A final comma with two digits marks decimals: "1.200,00" loses its point and becomes 1200.00.
  // One digit is enough if it is the only comma, as in "-3,5". Otherwise commas group thousands:
  // "1,200.50" becomes 1200.50 and "1,200" becomes 1200.
  if (commas > 0 && (std::regex_search(text, two_decimals) ||
                     (commas == 1 && std::regex_search(text, one_decimal)))) {
    remove_all(text, ".");
    text[text.rfind(',')] = '.';
  } else {
    remove_all(text, ",");
  }
  const auto amount = Decimal::parse(text);
  if (!amount) logger("kefra")->warn("Bank importer: could not parse amount '{}'", cell);
  return amount;
}

std::optional<Date> read_bank_date(const std::string& cell) {
  std::string text(text::trim(cell));
  if (is_missing(text)) return std::nullopt;
  // "2025-03-15 00:00:00" from a workbook, "15/03/2025 10:30" from an export: the date only.
  const auto space = text.find(' ');
  // Cut only if a colon follows the space; other trailing text stays and fails the pattern below.
  if (space != std::string::npos && text.find(':', space) != std::string::npos) {
    text.erase(space);
  }
  // The whole text must look like three numeric groups before parse_date sees it, so dates with
  // month names are refused here.
  static const std::regex layout(R"(\d{1,4}[/.-]\d{1,2}[/.-]\d{1,4})");
  const auto date =
      std::regex_match(text, layout) ? parse_date(std::string_view(text)) : std::nullopt;
  if (!date) logger("kefra")->warn("Bank importer: could not parse date '{}'", cell);
  return date;
}

}  // namespace norvane::kefra
