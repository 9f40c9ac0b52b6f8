#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "modules/kefra/services/storage/pdf_storage.h"

namespace norvane::kefra {

// Sorted whole-number day cut-offs of the dashboard's ageing buckets ([30, 60, 90] by default).
std::vector<long long> get_aging_brackets(db::Database& db);

// The chart palette: ten "#rrggbb" colours from the company_palette setting.
std::vector<std::string> resolve_company_palette(db::Database& db);
const std::vector<std::string>& palette_preset(const std::string& name);

// Every module setting as the Setup screen reads it.
nlohmann::ordered_json read_settings(db::Database& db, const PdfStorage& storage);

struct SettingsSave {
  std::vector<std::string> saved;   // the fields stored, in the order they were processed
  std::vector<std::string> errors;  // one sentence per field that was refused
};
// Saves the fields present in the body, in a fixed order; each valid field is stored as it is
// processed, and an invalid one is reported without stopping the others. The invoice-ID rules
// throw Conflict (or CounterBelowIssued) before anything is stored.
SettingsSave save_settings(db::Database& db, const PdfStorage& storage, const nlohmann::json& body);

}  // namespace norvane::kefra
