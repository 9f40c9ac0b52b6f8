#include "core/db/value.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace norvane::db {

std::string Value::as_text() const {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return {}; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buffer[64];
      auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      std::string text(buffer, ptr);
      // Match SQLite's own rendering of whole reals ("12.0", not "12").
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return text;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Blob& b) const { return b.bytes; }
  };
  return std::visit(Visitor{}, v_);
}

int64_t Value::as_int() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v_)) {
    int64_t out = 0;
    const char* begin = s->data();
    const char* end = s->data() + s->size();
    while (begin < end && *begin == ' ')
      ++begin;
    if (begin < end && *begin == '+') ++begin;
    std::from_chars(begin, end, out);
    return out;
  }
  return 0;
}

double Value::as_double() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* s = std::get_if<std::string>(&v_)) {
    double out = 0;
    std::from_chars(s->data(), s->data() + s->size(), out);
    return out;
  }
  return 0;
}

bool Value::as_bool() const {
  if (auto* s = std::get_if<std::string>(&v_)) {
    return !s->empty() && *s != "0" && *s != "false" && *s != "False";
  }
  return as_int() != 0 || as_double() != 0.0;
}

std::optional<Decimal> Value::as_decimal() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return Decimal::from_cents(*i * 100);
  if (auto* d = std::get_if<double>(&v_)) {
    if (!std::isfinite(*d)) return std::nullopt;
    return Decimal::from_double(*d);
  }
  if (auto* s = std::get_if<std::string>(&v_)) return Decimal::parse(*s);
  return std::nullopt;
}

const Value& Row::at(std::string_view column) const {
  for (size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == column) return values_[i];
  }
  throw std::out_of_range("no column " + std::string(column) + " in result");
}

bool Row::has(std::string_view column) const {
  for (const auto& name : *columns_) {
    if (name == column) return true;
  }
  return false;
}

std::optional<std::string> Row::opt_text(std::string_view c) const {
  const Value& v = at(c);
  if (v.is_null()) return std::nullopt;
  return v.as_text();
}

std::optional<int64_t> Row::opt_integer(std::string_view c) const {
  const Value& v = at(c);
  if (v.is_null()) return std::nullopt;
  return v.as_int();
}

}  // namespace norvane::db
