#include "modules/kefra/services/settings/kefra_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/decimal.h"
#include "core/settings.h"
#include "core/text/numbers.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/storage/invoice_ids.h"
#include "web/http.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

std::string upper_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string text_of(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

std::string flag_text(const nlohmann::json& value) {
  return web::truthy(value) ? "true" : "false";
}

const std::map<std::string, std::vector<std::string>>& presets() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"default",
       {"#36a2eb", "#ff6384", "#ffce56", "#4bc0c0", "#9966ff", "#ff9f40", "#c9cbcf", "#7bc8a4",
        "#f67019", "#58595b"}},
      {"norvane",
       {"#f7931e", "#fdb44b", "#fdd07a", "#2196f3", "#1565c0", "#0d47a1", "#29b6f6", "#4fc3f7",
        "#e05555", "#f7c948"}},
      {"tableau",
       {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1", "#ff9da7",
        "#9c755f", "#bab0ac"}},
      {"material",
       {"#f44336", "#e91e63", "#9c27b0", "#3f51b5", "#2196f3", "#009688", "#4caf50", "#ff9800",
        "#795548", "#607d8b"}},
      {"pastel",
       {"#aec6cf", "#ffd1dc", "#b5ead7", "#ffdac1", "#c7ceea", "#ff9aa2", "#e2f0cb", "#f0e6ef",
        "#c1e1c5", "#fae6b0"}},
      {"warm",
       {"#d62728", "#e6550d", "#f16913", "#fdae6b", "#843c39", "#ad494a", "#d6616b", "#e7969c",
        "#ff7f0e", "#fdd0a2"}},
      {"cool",
       {"#1f77b4", "#31a354", "#756bb1", "#aec7e8", "#74c476", "#9e9ac8", "#636363", "#a1d99b",
        "#bcbddc", "#969696"}},
  };
  return table;
}

std::optional<std::array<int, 3>> parse_hex_colour(const std::string& stop) {
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    const std::string pair = stop.substr(1 + 2 * i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return std::nullopt;
    }
    rgb[i] = std::stoi(pair, nullptr, 16);
  }
  return rgb;
}

}  // namespace

const std::vector<std::string>& palette_preset(const std::string& name) {
  auto it = presets().find(name);
  return it == presets().end() ? presets().at("default") : it->second;
}

std::vector<long long> get_aging_brackets(db::Database& db) {
  const std::vector<long long> fallback = {30, 60, 90};
  auto parsed = nlohmann::json::parse(AppSetting::get_text(db, "aging_brackets", "[30, 60, 90]"),
                                      nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return fallback;
  std::set<long long> values;
  for (const auto& item : parsed) {
    if (item.is_number_integer() && item.get<long long>() > 0) values.insert(item.get<long long>());
  }
  if (values.empty()) return fallback;
  return {values.begin(), values.end()};
}

std::vector<std::string> resolve_company_palette(db::Database& db) {
  auto stored = AppSetting::get(db, "company_palette");
  if (!stored) return palette_preset("default");
  auto config = nlohmann::json::parse(*stored, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return palette_preset("default");
  const std::string type = config.value("type", "");
  if (type == "preset") {
    return palette_preset(config.contains("name") ? text_of(config["name"]) : "default");
  }
  if (type != "custom" || !config.contains("stops") || !config["stops"].is_array()) {
    return palette_preset("default");
  }
  std::vector<std::array<int, 3>> stops;
  for (const auto& stop : config["stops"]) {
    if (!stop.is_string()) continue;
    const std::string text = stop.get<std::string>();
    if (text.size() != 7 || text[0] != '#') continue;
    auto rgb = parse_hex_colour(text);
    if (!rgb) return palette_preset("default");
    stops.push_back(*rgb);
  }
  if (stops.size() < 2) return palette_preset("default");
  std::vector<std::string> colours;
  const size_t segments = stops.size() - 1;
  for (int i = 0; i < 10; ++i) {
    const double t = i / 9.0;
    const double position = t * static_cast<double>(segments);
    const size_t segment = std::min(static_cast<size_t>(position), segments - 1);
    const double local = position - static_cast<double>(segment);
    char colour[8];
    int channel[3];
    for (int c = 0; c < 3; ++c) {
      const double a = stops[segment][c];
      const double b = stops[segment + 1][c];
      channel[c] = static_cast<int>(std::nearbyint(a + (b - a) * local));  // half to even
    }
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", channel[0], channel[1], channel[2]);
    colours.push_back(colour);
  }
  return colours;
}

nlohmann::ordered_json read_settings(db::Database& db, const PdfStorage& storage) {
  auto [folder, missing] = storage.folder_status();
  auto text = [&](const std::string& key, const std::string& fallback) {
    return AppSetting::get_text(db, key, fallback);
  };
  std::string brackets;
  for (long long b : get_aging_brackets(db)) {
    brackets += (brackets.empty() ? "" : ", ") + std::to_string(b);
  }
  nlohmann::ordered_json j;
  j["pdf_storage_folder"] = folder.string();
  j["pdf_folder_missing"] = missing;
  j["pdf_folder_fixed"] = storage.is_fixed();
  j["use_pdf_id"] = text("use_pdf_id", "true") == "true";
  j["pdf_id_position"] = text("pdf_id_position", "prefix");
  j["next_pdf_id"] = text("next_pdf_id", "1");
  j["no_pdf_id_for_income"] = text("no_pdf_id_for_income", "false") == "true";
  j["ignore_vat_list"] = text("ignore_vat_list", "");
  j["emitted_marker"] = text("emitted_marker", "");
  j["default_payment_term_days"] = text("default_payment_term_days", "30");
  j["aging_brackets"] = brackets;
  j["pdf_folder_period"] = text("kefra.pdf_folder_period", "quarter");
  j["filing_deadline_cadence"] = text("kefra.filing_deadline_cadence", "");
  j["filing_deadline_day"] = text("kefra.filing_deadline_day", "5");
  j["filing_deadline_warn_days"] = text("kefra.filing_deadline_warn_days", "7");
  j["match_amount_tolerance"] = text("kefra.match_amount_tolerance", "0.05");
  j["match_date_window"] = text("kefra.match_date_window", "90");
  j["match_auto_confirm_days"] = text("kefra.match_auto_confirm_days", "7");
  return j;
}

SettingsSave save_settings(db::Database& db, const PdfStorage& storage,
                           const nlohmann::json& body_in) {
  const nlohmann::json body = body_in.is_object() ? body_in : nlohmann::json::object();
  auto has = [&](const char* key) { return body.contains(key); };
  auto refuse = [](const std::string& message) {
    nlohmann::ordered_json j;
    j["ok"] = false;
    j["error"] = message;
    return SettingsSave{409, j};
  };

  // The invoice-ID rules come first and stop the request before anything is stored.
  if (has("next_pdf_id")) {
    if (auto wanted = text::whole_number(body["next_pdf_id"])) {
      if (*wanted < 1) return refuse("The next invoice ID must be at least 1.");
      const auto current_text = AppSetting::get(db, "next_pdf_id");
      const std::optional<long long> current =
          current_text ? text::parse_whole_number(*current_text) : std::optional<long long>(1);
      const long long current_or_one = current.value_or(1);
      if (*wanted < current_or_one && !web::truthy(body, "next_pdf_id_confirm")) {
        return refuse("The next invoice ID would move backwards (from " +
                      std::to_string(current_or_one) + " to " + std::to_string(*wanted) +
                      "). Existing numbers could be issued twice. Confirm explicitly to do this.");
      }
      try {
        InvoiceIds(db).check_counter_write(*wanted, current);
      } catch (const CounterBelowIssued& e) {
        return refuse(e.what());
      }
    }
  }

  std::vector<std::string> errors;
  auto store = [&](const std::string& key, const std::string& value) {
    AppSetting::set(db, key, value);
  };
  auto ranged = [&](const char* field, const char* key, long long low, long long high,
                    const std::string& range_error, const std::string& type_error) {
    if (!has(field)) return;
    auto value = text::whole_number(body[field]);
    if (!value) {
      errors.push_back(type_error);
    } else if (*value < low || *value > high) {
      errors.push_back(range_error);
    } else {
      store(key, std::to_string(*value));
    }
  };

  if (has("pdf_storage_folder") && !storage.is_fixed()) {
    const std::string folder(text::trim(text_of(body["pdf_storage_folder"])));
    bool ok = true;
    if (!folder.empty()) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
          errors.push_back("Could not create storage folder: " + ec.message());
          ok = false;
        }
      }
    }
    if (ok) store("pdf_storage_folder", folder);
  }
  if (has("use_pdf_id")) store("use_pdf_id", flag_text(body["use_pdf_id"]));
  if (has("pdf_id_position")) {
    const std::string position = text_of(body["pdf_id_position"]);
    if (position == "prefix" || position == "suffix") store("pdf_id_position", position);
  }
  if (has("next_pdf_id")) {
    if (auto value = text::whole_number(body["next_pdf_id"])) {
      store("next_pdf_id", std::to_string(*value));
    } else {
      errors.push_back("Next PDF ID must be a whole number.");
    }
  }
  if (has("no_pdf_id_for_income")) {
    store("no_pdf_id_for_income", flag_text(body["no_pdf_id_for_income"]));
  }
  if (has("ignore_vat_list")) {
    std::string joined;
    std::string list = text_of(body["ignore_vat_list"]);
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      const std::string part =
          upper_ascii(std::string(text::trim(list.substr(start, comma - start))));
      if (!part.empty()) joined += (joined.empty() ? "" : ",") + part;
      start = comma + 1;
    }
    store("ignore_vat_list", joined);
  }
  if (has("emitted_marker"))
    store("emitted_marker", std::string(text::trim(text_of(body["emitted_marker"]))));
  ranged("default_payment_term_days", "default_payment_term_days", 0, 365,
         "Payment term must be between 0 and 365 days.", "Payment term must be a whole number.");
  if (has("pdf_folder_period")) {
    const std::string period = text_of(body["pdf_folder_period"]);
    if (period == "quarter" || period == "month") {
      store("kefra.pdf_folder_period", period);
    } else {
      errors.push_back("pdf_folder_period must be one of quarter, month.");
    }
  }
  if (has("aging_brackets")) {
    std::string raw(text::trim(text_of(body["aging_brackets"])));
    if (!raw.empty()) {
      const std::string strip = "[]\"' ";
      raw.erase(0, raw.find_first_not_of(strip));
      const auto last = raw.find_last_not_of(strip);
      raw = last == std::string::npos ? "" : raw.substr(0, last + 1);
      std::set<long long> values;
      bool bad = false;
      size_t start = 0;
      while (start <= raw.size() && !raw.empty()) {
        size_t comma = raw.find(',', start);
        if (comma == std::string::npos) comma = raw.size();
        const std::string part(text::trim(raw.substr(start, comma - start)));
        if (!part.empty()) {
          auto n = text::parse_whole_number(part);
          if (!n) {
            bad = true;
            break;
          }
          if (*n > 0 && *n <= 3650) values.insert(*n);
        }
        start = comma + 1;
      }
      if (bad) {
        errors.push_back("Aging brackets: all values must be whole numbers.");
      } else if (values.empty()) {
        errors.push_back("Aging brackets: provide at least one positive day cutoff.");
      } else if (values.size() > 6) {
        errors.push_back("Aging brackets: maximum 6 cutoffs supported.");
      } else {
        std::string stored = "[";
        for (long long v : values)
          stored += (stored.size() > 1 ? ", " : "") + std::to_string(v);
        store("aging_brackets", stored + "]");
      }
    }
  }
  if (has("filing_deadline_cadence")) {
    const std::string cadence(text::trim(text_of(body["filing_deadline_cadence"])));
    if (cadence.empty() || cadence == "monthly" || cadence == "quarterly") {
      store("kefra.filing_deadline_cadence", cadence);
    } else {
      errors.push_back(
          "filing_deadline_cadence must be one of monthly, quarterly, or empty to disable.");
    }
  }
  ranged("filing_deadline_day", "kefra.filing_deadline_day", 1, 31,
         "Filing deadline day must be between 1 and 31.",
         "Filing deadline day must be a whole number.");
  ranged("filing_deadline_warn_days", "kefra.filing_deadline_warn_days", 0, 90,
         "Filing deadline warning window must be between 0 and 90 days.",
         "Filing deadline warning window must be a whole number.");
  if (has("match_amount_tolerance")) {
    const auto& raw = body["match_amount_tolerance"];
    const std::string text(text::trim(raw.is_number() ? raw.dump() : text_of(raw)));
    // Exact decimal text, checked without rounding (a tolerance may have more than two places).
    const bool numeric = Decimal::parse(text).has_value();
    const double value = numeric ? std::stod(text) : 0;
    if (!numeric) {
      errors.push_back("Amount tolerance must be a number.");
    } else if (value < 0 || value > 100) {
      errors.push_back("Amount tolerance must be between 0 and 100 EUR.");
    } else {
      store("kefra.match_amount_tolerance", text);
    }
  }
  ranged("match_date_window", "kefra.match_date_window", 1, 730,
         "Date window must be between 1 and 730 days.", "Date window must be a whole number.");
  if (has("match_auto_confirm_days")) {
    const long long window = AppSetting::get_int(db, "kefra.match_date_window", 90);
    auto value = text::whole_number(body["match_auto_confirm_days"]);
    if (!value) {
      errors.push_back("Auto-confirm window must be a whole number.");
    } else if (*value < 0 || *value > window) {
      errors.push_back("Auto-confirm window must be between 0 and the date window (" +
                       std::to_string(window) + " days).");
    } else {
      store("kefra.match_auto_confirm_days", std::to_string(*value));
    }
  }

  nlohmann::ordered_json answer;
  answer["ok"] = errors.empty();
  if (!errors.empty()) {
    answer["errors"] = errors;
    return SettingsSave{400, answer};
  }
  return SettingsSave{200, answer};
}

}  // namespace norvane::kefra
