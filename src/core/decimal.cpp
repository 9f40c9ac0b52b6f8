#include "core/decimal.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace norvane {

namespace {

using i128 = __int128;

// Divides with rounding half away from zero.
i128 div_round_half_up(i128 numerator, i128 denominator) {
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const bool negative = numerator < 0;
  i128 magnitude = negative ? -numerator : numerator;
  i128 quotient = magnitude / denominator;
  if ((magnitude % denominator) * 2 >= denominator) ++quotient;
  return negative ? -quotient : quotient;
}

constexpr i128 kCentsLimit = static_cast<i128>(INT64_MAX);

// Parses text into (digits as an integer, power-of-ten exponent).
struct Parsed {
  bool negative = false;
  i128 mantissa = 0;
  int exponent = 0;  // value = mantissa × 10^exponent
};

std::optional<Parsed> parse_plain(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  Parsed p;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) p.negative = text[i++] == '-';
  bool digits = false;
  int significant = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    if (p.mantissa == 0 && text[i] == '0') continue;
    if (++significant > 30) return std::nullopt;
    p.mantissa = p.mantissa * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      digits = true;
      if (p.mantissa != 0 || text[i] != '0') {
        if (++significant > 30) return std::nullopt;
      }
      p.mantissa = p.mantissa * 10 + (text[i] - '0');
      --p.exponent;
    }
  }
  if (!digits) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    int exp = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), exp);
    if (ec != std::errc() || ptr == text.data() + i) return std::nullopt;
    i = static_cast<size_t>(ptr - text.data());
    if (exp > 40 || exp < -40) return std::nullopt;
    p.exponent += exp;
  }
  if (i != text.size()) return std::nullopt;
  return p;
}

std::optional<int64_t> to_cents(const Parsed& p) {
  i128 cents = p.mantissa;
  int shift = p.exponent + 2;  // cents = mantissa × 10^(exponent+2)
  if (shift >= 0) {
    for (int k = 0; k < shift; ++k) {
      cents *= 10;
      if (cents > kCentsLimit) return std::nullopt;
    }
  } else {
    i128 divisor = 1;
    for (int k = 0; k < -shift && k < 38; ++k)
      divisor *= 10;
    if (-shift >= 38) return 0;
    cents = div_round_half_up(cents, divisor);
  }
  if (cents > kCentsLimit) return std::nullopt;
  return static_cast<int64_t>(p.negative ? -cents : cents);
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  auto parsed = parse_plain(text);
  if (!parsed) return std::nullopt;
  auto cents = to_cents(*parsed);
  if (!cents) return std::nullopt;
  return Decimal(*cents);
}

Decimal Decimal::from_string(std::string_view text) {
  auto value = parse(text);
  if (!value) throw std::invalid_argument("not a decimal amount: " + std::string(text));
  return *value;
}

std::optional<Decimal> Decimal::from_double(double value) {
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::nullopt;
  return parse(std::string_view(buffer, static_cast<size_t>(ptr - buffer)));
}

std::string Decimal::to_string() const {
  const bool negative = cents_ < 0;
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(cents_ + 1)) + 1 : static_cast<uint64_t>(cents_);
  std::string whole = std::to_string(magnitude / 100);
  const unsigned fraction = static_cast<unsigned>(magnitude % 100);
  std::string out = negative ? "-" : "";
  out += whole;
  out += '.';
  out += static_cast<char>('0' + fraction / 10);
  out += static_cast<char>('0' + fraction % 10);
  return out;
}

Decimal Decimal::times(std::string_view factor) const {
  auto parsed = parse_plain(factor);
  if (!parsed) throw std::invalid_argument("not a decimal factor: " + std::string(factor));
  i128 product = static_cast<i128>(cents_) * parsed->mantissa;
  if (parsed->negative) product = -product;
  if (parsed->exponent >= 0) {
    for (int k = 0; k < parsed->exponent; ++k)
      product *= 10;
    return Decimal(static_cast<int64_t>(product));
  }
  i128 divisor = 1;
  for (int k = 0; k < -parsed->exponent; ++k)
    divisor *= 10;
  return Decimal(static_cast<int64_t>(div_round_half_up(product, divisor)));
}

Decimal Decimal::percent(Decimal rate) const {
  // cents × rate_cents / 100 (rate) / 100 (percent) = cents of the result
  return Decimal(static_cast<int64_t>(
      div_round_half_up(static_cast<i128>(cents_) * rate.cents_, static_cast<i128>(10000))));
}

std::optional<Decimal> Decimal::divided_by(Decimal divisor) const {
  if (divisor.cents_ == 0) return std::nullopt;
  return Decimal(static_cast<int64_t>(
      div_round_half_up(static_cast<i128>(cents_) * 100, static_cast<i128>(divisor.cents_))));
}

}  // namespace norvane
