#pragma once

#include <array>
#include <string>
#include <string_view>

namespace norvane::kefra {

// One module setting: the field the Setup screen and the settings API use, the key it is
// stored under, the value that applies while it is unset, and whether it is a true/false flag.
// Every reader and the settings save take keys and defaults from here.
struct SettingKey {
  std::string_view field;
  std::string_view key;
  std::string_view fallback;
  bool is_flag = false;

  std::string key_text() const { return std::string(key); }
  std::string fallback_text() const { return std::string(fallback); }
  // For the whole-number settings, whose fallbacks are plain digits.
  long long fallback_number() const {
    long long n = 0;
    for (char c : fallback)
      n = n * 10 + (c - '0');
    return n;
  }
};

namespace setting {
inline constexpr SettingKey pdf_storage_folder{"pdf_storage_folder", "pdf_storage_folder", ""};
inline constexpr SettingKey use_pdf_id{"use_pdf_id", "use_pdf_id", "true", true};
inline constexpr SettingKey pdf_id_position{"pdf_id_position", "pdf_id_position", "prefix"};
inline constexpr SettingKey next_pdf_id{"next_pdf_id", "next_pdf_id", "1"};
inline constexpr SettingKey no_pdf_id_for_income{"no_pdf_id_for_income", "no_pdf_id_for_income",
                                                 "false", true};
inline constexpr SettingKey ignore_vat_list{"ignore_vat_list", "ignore_vat_list", ""};
inline constexpr SettingKey emitted_marker{"emitted_marker", "emitted_marker", ""};
inline constexpr SettingKey default_payment_term_days{"default_payment_term_days",
                                                      "default_payment_term_days", "30"};
inline constexpr SettingKey aging_brackets{"aging_brackets", "aging_brackets", "[30, 60, 90]"};
inline constexpr SettingKey pdf_folder_period{"pdf_folder_period", "kefra.pdf_folder_period",
                                              "quarter"};
inline constexpr SettingKey filing_deadline_cadence{"filing_deadline_cadence",
                                                    "kefra.filing_deadline_cadence", ""};
inline constexpr SettingKey filing_deadline_day{"filing_deadline_day", "kefra.filing_deadline_day",
                                                "5"};
inline constexpr SettingKey filing_deadline_warn_days{"filing_deadline_warn_days",
                                                      "kefra.filing_deadline_warn_days", "7"};
inline constexpr SettingKey match_amount_tolerance{"match_amount_tolerance",
                                                   "kefra.match_amount_tolerance", "0.05"};
inline constexpr SettingKey match_date_window{"match_date_window", "kefra.match_date_window", "90"};
inline constexpr SettingKey match_auto_confirm_days{"match_auto_confirm_days",
                                                    "kefra.match_auto_confirm_days", "7"};
// Written once on a fresh install: the PDF folder can no longer be chosen.
inline constexpr SettingKey pdf_location_fixed{"pdf_folder_fixed", "kefra.pdf_location_fixed",
                                               "false", true};
}  // namespace setting

// The settings the Setup screen shows, in its order.
inline constexpr std::array kSetupSettings = {
    setting::pdf_storage_folder,
    setting::use_pdf_id,
    setting::pdf_id_position,
    setting::next_pdf_id,
    setting::no_pdf_id_for_income,
    setting::ignore_vat_list,
    setting::emitted_marker,
    setting::default_payment_term_days,
    setting::aging_brackets,
    setting::pdf_folder_period,
    setting::filing_deadline_cadence,
    setting::filing_deadline_day,
    setting::filing_deadline_warn_days,
    setting::match_amount_tolerance,
    setting::match_date_window,
    setting::match_auto_confirm_days,
};

}  // namespace norvane::kefra
