#include "modules/kefra/models/import_templates.h"

#include <charconv>
#include <set>

#include "modules/kefra/models/column_codec.h"

namespace norvane::kefra {

namespace {

nlohmann::ordered_json parse_or(const std::optional<std::string>& text,
                                nlohmann::ordered_json fallback, bool want_object) {
  if (!text) return fallback;
  auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return fallback;
  if (want_object ? !parsed.is_object() : !parsed.is_array()) return fallback;
  return parsed;
}

std::optional<int> whole_position(const std::string& key) {
  int out = 0;
  auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), out);
  if (ec != std::errc() || ptr != key.data() + key.size() || out < 0) return std::nullopt;
  return out;
}

}  // namespace

SupplierTemplate SupplierTemplate::from_row(const db::Row& row) {
  SupplierTemplate t;
  read_column(row, "id", t.id);
  read_column(row, "match_keywords", t.match_keywords);
  read_column(row, "label", t.label);
  read_column(row, "vat_number", t.vat_number);
  read_column(row, "fields", t.fields);
  read_column(row, "total_attempts", t.total_attempts);
  read_column(row, "successful_hits", t.successful_hits);
  read_column(row, "version", t.version);
  read_column(row, "last_updated", t.last_updated);
  return t;
}

std::vector<std::string> SupplierTemplate::keywords() const {
  std::vector<std::string> out;
  for (const auto& k : parse_or(match_keywords, nlohmann::ordered_json::array(), false)) {
    if (k.is_string()) out.push_back(k.get<std::string>());
  }
  return out;
}

void SupplierTemplate::set_keywords(const std::vector<std::string>& keywords) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::set<std::string> seen;
  for (const auto& k : keywords) {
    if (k.empty() || !seen.insert(k).second) continue;
    list.push_back(k);
  }
  match_keywords = list.dump();
}

nlohmann::ordered_json SupplierTemplate::fields_object() const {
  return parse_or(fields, nlohmann::ordered_json::object(), true);
}

double SupplierTemplate::success_rate() const {
  const long long attempts = total_attempts.value_or(0);
  if (attempts == 0) return 0.0;
  return static_cast<double>(successful_hits.value_or(0)) / static_cast<double>(attempts);
}

BankTemplate BankTemplate::from_row(const db::Row& row) {
  BankTemplate t;
  read_column(row, "id", t.id);
  read_column(row, "name", t.name);
  read_column(row, "description", t.description);
  read_column(row, "column_mapping", t.column_mapping);
  read_column(row, "original_headers", t.original_headers);
  read_column(row, "header_row", t.header_row);
  read_column(row, "is_default", t.is_default);
  read_column(row, "created_at", t.created_at);
  return t;
}

std::map<int, std::string> BankTemplate::mapping() const {
  std::map<int, std::string> out;
  const auto stored = parse_or(column_mapping, nlohmann::ordered_json::object(), true);
  for (const auto& [key, value] : stored.items()) {
    if (!value.is_string() || value.get<std::string>().empty()) continue;
    if (auto position = whole_position(key)) out[*position] = value.get<std::string>();
  }
  return out;
}

nlohmann::ordered_json BankTemplate::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["name"] = name;
  out["description"] = ColumnCodec<std::optional<std::string>>::json(description);
  out["column_mapping"] = parse_or(column_mapping, nlohmann::ordered_json::object(), true);
  out["original_headers"] = parse_or(original_headers, nlohmann::ordered_json::array(), false);
  out["header_row"] = ColumnCodec<std::optional<long long>>::json(header_row);
  out["is_default"] = ColumnCodec<std::optional<bool>>::json(is_default);
  return out;
}

}  // namespace norvane::kefra
