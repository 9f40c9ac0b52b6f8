#include "modules/kefra/services/reading/heuristic_amounts.h"

#include <algorithm>
#include <string>

#include "core/text/unicode.h"
#include "modules/kefra/services/reading/amount_parse.h"
#include "modules/kefra/services/reading/heuristic_patterns.h"

namespace norvane::kefra {

namespace {

bool positive(const std::optional<Decimal>& value) {
  return value && *value > Decimal::from_cents(0);
}

std::optional<TotalAmount> total(const std::optional<Decimal>& value, double confidence, int rule) {
  if (!positive(value)) return std::nullopt;
  return TotalAmount{*value, confidence, rule};
}

// Number of integer digits of an EU amount once its dots are gone.
size_t integer_digit_count(std::string_view eu) {
  const std::string_view integer = eu.substr(0, eu.find(','));
  std::string digits = text::ascii_digits(integer);
  std::erase(digits, '.');
  return digits.size();
}

std::optional<TotalAmount> rule_label_line(std::string_view text) {
  auto m = patterns::total_label_line().search(text);
  if (!m) return std::nullopt;
  return total(read_eu_amount(m->group(1)), 0.9, 1);
}

std::optional<TotalAmount> rule_table_header(std::string_view text) {
  auto m = patterns::total_table_header().search(text);
  if (!m) return std::nullopt;
  auto amounts = patterns::eu_amount().find_all(m->group(1));
  if (amounts.empty()) return std::nullopt;
  return total(read_eu_amount(amounts.back().group()), 0.85, 2);
}

std::optional<TotalAmount> rule_euro_marked(std::string_view text) {
  auto amounts = patterns::euro_marked_amount().find_all(text);
  if (amounts.empty()) return std::nullopt;
  return total(read_eu_amount(amounts.back().group(1)), 0.75, 3);
}

std::optional<TotalAmount> rule_any_format(std::string_view text) {
  auto matches = patterns::total_any_format().find_all(text);
  if (matches.empty()) return std::nullopt;
  return total(parse_amount(matches.back().group(1)), 0.85, 4);
}

std::optional<TotalAmount> rule_largest(std::string_view text) {
  std::optional<Decimal> largest;
  for (const auto& m : patterns::any_eu_amount().find_all(text)) {
    const std::string_view found = m.matched(1) ? m.group(1) : m.group(2);
    if (integer_digit_count(found) >= 7) continue;
    auto value = read_eu_amount(found);
    if (!positive(value)) continue;
    if (!largest || *value > *largest) largest = value;
  }
  return total(largest, 0.4, 5);
}

}  // namespace

std::optional<Decimal> read_eu_amount(std::string_view text) {
  std::string plain = text::ascii_digits(text);
  std::erase(plain, '.');
  std::replace(plain.begin(), plain.end(), ',', '.');
  return Decimal::parse(plain);
}

std::optional<TotalAmount> find_total_amount(std::string_view text) {
  for (auto rule :
       {rule_label_line, rule_table_header, rule_euro_marked, rule_any_format, rule_largest}) {
    if (auto found = rule(text)) return found;
  }
  return std::nullopt;
}

std::optional<Decimal> find_base_amount(std::string_view text) {
  auto m = patterns::base_amount().search(text);
  if (!m) return std::nullopt;
  auto value = parse_amount(m->group(1));
  if (!positive(value)) return std::nullopt;
  return value;
}

std::optional<Decimal> find_vat_amount(std::string_view text, const std::optional<Decimal>& total,
                                       const std::optional<Decimal>& base) {
  const Decimal zero = Decimal::from_cents(0);
  if (auto m = patterns::vat_amount().search(text)) {
    auto value = parse_amount(m->group(1));
    if (value && *value >= zero) return value;
    return std::nullopt;
  }
  if (total && base && *total - *base >= zero) return *total - *base;
  return std::nullopt;
}

}  // namespace norvane::kefra
