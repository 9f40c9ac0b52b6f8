#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// Money: an exact amount with two decimal places, rounded half up (away from zero on a tie),
// held as a whole number of cents. Parsed from and printed as text; never a double.
class Decimal {
 public:
  constexpr Decimal() = default;
  static constexpr Decimal from_cents(int64_t cents) { return Decimal(cents); }
  // Plain decimal text: optional sign, digits, optional fraction, optional exponent
  // ("12.3", "-0.005", "1e3"). More than two places round half up. Anything else: nullopt.
  static std::optional<Decimal> parse(std::string_view text);
  // Throws std::invalid_argument on text that parse() refuses.
  static Decimal from_string(std::string_view text);
  // A value stored as a binary float (SQLite NUMERIC affinity turns "12.30" into 12.3): its
  // shortest decimal spelling, rounded to two places.
  static std::optional<Decimal> from_double(double value);

  constexpr int64_t cents() const { return cents_; }
  std::string to_string() const;  // "1234.50", "-0.05"
  double to_double() const { return static_cast<double>(cents_) / 100.0; }
  bool is_zero() const { return cents_ == 0; }
  bool is_negative() const { return cents_ < 0; }
  Decimal abs() const { return Decimal(cents_ < 0 ? -cents_ : cents_); }

  constexpr auto operator<=>(const Decimal&) const = default;
  Decimal operator-() const { return Decimal(-cents_); }
  Decimal operator+(Decimal o) const { return Decimal(cents_ + o.cents_); }
  Decimal operator-(Decimal o) const { return Decimal(cents_ - o.cents_); }
  Decimal& operator+=(Decimal o) {
    cents_ += o.cents_;
    return *this;
  }
  Decimal& operator-=(Decimal o) {
    cents_ -= o.cents_;
    return *this;
  }
  Decimal operator*(int64_t n) const { return Decimal(cents_ * n); }

  // this × factor, rounded half up to two places (a rate such as 21 % is factor "0.21").
  Decimal times(std::string_view factor) const;
  // this × percent ÷ 100, rounded half up: the VAT of a base at a rate given in percent.
  Decimal percent(Decimal rate) const;
  // this ÷ divisor, rounded half up; nullopt when the divisor is zero.
  std::optional<Decimal> divided_by(Decimal divisor) const;

 private:
  explicit constexpr Decimal(int64_t cents) : cents_(cents) {}
  int64_t cents_ = 0;
};

}  // namespace norvane
