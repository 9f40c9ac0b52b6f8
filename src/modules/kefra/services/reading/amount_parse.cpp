#include "modules/kefra/services/reading/amount_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/log.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/heuristic_text.h"

namespace norvane::kefra {

namespace {

constexpr size_t kMaxDigits = 60;

void warn_unparsed(std::string_view shown) {
  logger("kefra.extract")->warn("parse_amount: could not parse {}", quote_for_log(shown));
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

void erase_all(std::string& s, char c) {
  std::erase(s, c);
}

// Reads "[+-](digits[.digits?]|.digits)([eE][+-]digits)?" (surrounding white space allowed) as
// canonical plain decimal text; nullopt for anything else, including NaN and infinities.
std::optional<std::string> exact_decimal(std::string_view raw) {
  std::string_view s = text::trim(raw);
  bool negative = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string int_digits;
  std::string frac_digits;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    int_digits.push_back(s[i++]);
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      frac_digits.push_back(s[i++]);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    const size_t exponent_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Beyond the digit cap the value is refused below; stop growing before overflow.
      if (exponent < 1'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  if (exponent > static_cast<long long>(kMaxDigits) ||
      exponent < -static_cast<long long>(kMaxDigits)) {
    return std::nullopt;
  }
  // Move the decimal point by the exponent.
  std::string digits = int_digits + frac_digits;
  long long point = static_cast<long long>(int_digits.size()) + exponent;
  if (point < 0) {
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  } else if (point > static_cast<long long>(digits.size())) {
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
  }
  std::string integer = digits.substr(0, static_cast<size_t>(point));
  std::string fraction = digits.substr(static_cast<size_t>(point));
  const size_t first = integer.find_first_not_of('0');
  integer = first == std::string::npos ? "0" : integer.substr(first);
  if (integer.size() + fraction.size() > kMaxDigits) return std::nullopt;
  const bool zero = integer == "0" && fraction.find_first_not_of('0') == std::string::npos;
  std::string out = (negative && !zero) ? "-" : "";
  out += integer;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::optional<std::string> amount_text_from_text(std::string_view input) {
  std::string s = text::ascii_digits(text::trim(input));
  if (s.empty() || text::fold_case(s) == "nan") return std::nullopt;
  for (std::string_view marker : {"€", "EUR", "$", "USD", "£", "GBP"})
    replace_all(s, marker, "");
  replace_all(s, " ", "");
  replace_all(s, "\xc2\xa0", "");
  if (s.empty()) return std::nullopt;

  const size_t last_dot = s.rfind('.');
  const size_t last_comma = s.rfind(',');
  const bool has_dot = last_dot != std::string::npos;
  const bool has_comma = last_comma != std::string::npos;
  if (has_dot && has_comma) {
    if (last_comma > last_dot) {
      erase_all(s, '.');
      std::replace(s.begin(), s.end(), ',', '.');
    } else {
      erase_all(s, ',');
    }
  } else if (has_comma) {
    const size_t commas = static_cast<size_t>(std::count(s.begin(), s.end(), ','));
    const size_t after = text::code_point_count(std::string_view(s).substr(last_comma + 1));
    if (commas == 1 && (after == 1 || after == 2)) {
      s[last_comma] = '.';
    } else {
      erase_all(s, ',');
    }
  } else if (has_dot) {
    std::string without_dots = s;
    erase_all(without_dots, '.');
    const size_t dots = s.size() - without_dots.size();
    const size_t after = text::code_point_count(std::string_view(s).substr(last_dot + 1));
    if (after == 3 && all_ascii_digits(without_dots) && (dots > 1 || without_dots.size() > 4)) {
      s = without_dots;
    }
  }
  auto exact = exact_decimal(s);
  if (!exact) warn_unparsed(input);
  return exact;
}

std::optional<std::string> amount_text_from_double(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::nullopt;
  return exact_decimal(std::string_view(buffer, static_cast<size_t>(ptr - buffer)));
}

}  // namespace

std::optional<std::string> parse_amount_text(const ParseInput& value) {
  struct Visitor {
    std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
    std::optional<std::string> operator()(std::string_view s) const {
      return amount_text_from_text(s);
    }
    std::optional<std::string> operator()(int64_t n) const { return std::to_string(n); }
    std::optional<std::string> operator()(double d) const { return amount_text_from_double(d); }
    std::optional<std::string> operator()(const Date& d) const {
      warn_unparsed(d.iso());
      return std::nullopt;
    }
    std::optional<std::string> operator()(const TimePoint& t) const {
      warn_unparsed(db_timestamp(t));
      return std::nullopt;
    }
  };
  return std::visit(Visitor{}, value);
}

std::optional<Decimal> parse_amount(const ParseInput& value) {
  auto exact = parse_amount_text(value);
  if (!exact) return std::nullopt;
  return Decimal::parse(*exact);
}

}  // namespace norvane::kefra
