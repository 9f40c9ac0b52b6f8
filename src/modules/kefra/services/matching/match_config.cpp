#include "modules/kefra/services/matching/match_config.h"

#include <cctype>

#include "core/settings.h"
#include "core/text/numbers.h"
#include "core/text/unicode.h"

namespace norvane::kefra {

namespace {

const MatchKnob& knob(const SettingKey& key) {
  for (const auto& k : kMatchKnobs)
    if (k.setting.field == key.field) return k;
  throw std::logic_error("not a match knob");
}

// A plain non-negative decimal ("0.059", "12", ".5") cut down to whole cents, with whether
// anything non-zero was cut. Exponents and signs are left to the rounding parser.
struct Cut {
  Decimal value;
  bool remainder = false;
};
std::optional<Cut> cut_to_cents(std::string_view text) {
  const auto dot = text.find('.');
  const auto whole = text.substr(0, dot);
  const auto fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (char c : std::string(whole) + std::string(fraction))
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  bool remainder = false;
  for (size_t i = 2; i < fraction.size(); ++i)
    remainder = remainder || fraction[i] != '0';
  auto value = Decimal::parse(std::string(whole) + "." + std::string(fraction.substr(0, 2)) + "0");
  if (!value) return std::nullopt;
  return Cut{*value, remainder};
}

Decimal read_tolerance(const std::optional<std::string>& stored) {
  const auto& k = knob(setting::match_amount_tolerance);
  const Decimal fallback = Decimal::from_string(k.setting.fallback);
  if (!stored) return fallback;
  const std::string_view text = text::trim(*stored);
  Cut cut;
  if (auto plain = cut_to_cents(text)) {
    cut = *plain;
  } else if (auto rounded = Decimal::parse(text)) {
    cut = {*rounded, false};
  } else {
    return fallback;  // "abc", "NaN", "inf"
  }
  const Decimal lo = Decimal::from_cents(k.min * 100), hi = Decimal::from_cents(k.max * 100);
  if (cut.value < lo || cut.value > hi || (cut.value == hi && cut.remainder)) return fallback;
  return cut.value;
}

int read_days(const SettingKey& key, const std::optional<std::string>& stored) {
  const auto& k = knob(key);
  const auto fallback = static_cast<int>(k.setting.fallback_number());
  if (!stored) return fallback;
  auto value = text::parse_whole_number(*stored);
  if (!value || *value < k.min || *value > k.max) return fallback;
  return static_cast<int>(*value);
}

}  // namespace

std::string match_storage_key(std::string_view field) {
  return "kefra." + std::string(field);
}

MatchConfig match_config_from(const std::optional<std::string>& tolerance,
                              const std::optional<std::string>& date_window,
                              const std::optional<std::string>& auto_confirm) {
  MatchConfig config;
  config.amount_tolerance = read_tolerance(tolerance);
  config.date_window_days = read_days(setting::match_date_window, date_window);
  config.auto_confirm_days =
      std::min(read_days(setting::match_auto_confirm_days, auto_confirm), config.date_window_days);
  return config;
}

MatchConfig load_match_config(db::Database& db) {
  auto read = [&](const SettingKey& key) {
    return AppSetting::get(db, match_storage_key(key.field));
  };
  return match_config_from(read(setting::match_amount_tolerance), read(setting::match_date_window),
                           read(setting::match_auto_confirm_days));
}

}  // namespace norvane::kefra
