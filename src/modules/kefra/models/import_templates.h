#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db/value.h"
#include "core/time.h"

namespace norvane::kefra {

// A learned extraction aid for one supplier's documents (table `supplier_templates`).
struct SupplierTemplate {
  long long id = 0;
  std::string match_keywords = "[]";  // JSON list
  std::optional<std::string> label;
  std::optional<std::string> vat_number;
  std::string fields = "{}";  // JSON object: field name to extraction rule
  std::optional<long long> total_attempts = 0;
  std::optional<long long> successful_hits = 0;
  std::optional<long long> version = 1;
  std::optional<TimePoint> last_updated;

  static SupplierTemplate from_row(const db::Row& row);

  // The keyword list; unreadable text, or entries that are not text, read as nothing.
  std::vector<std::string> keywords() const;
  // Stores the keywords without empty entries and duplicates, first occurrences in order.
  void set_keywords(const std::vector<std::string>& keywords);
  // The rules object; unreadable or non-object text reads as {}.
  nlohmann::ordered_json fields_object() const;
  // Hits divided by attempts, 0 without attempts.
  double success_rate() const;
};

// A saved column layout of one bank's statements (table `bank_templates`).
struct BankTemplate {
  long long id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string column_mapping = "{}";  // JSON object: "0"-based position to bank field name
  std::optional<std::string> original_headers;  // JSON list
  std::optional<long long> header_row = 0;
  std::optional<bool> is_default = false;
  std::optional<TimePoint> created_at;

  static BankTemplate from_row(const db::Row& row);

  // Whole-number positions to field names; empty names (ignored columns) and keys that are
  // not whole numbers are dropped.
  std::map<int, std::string> mapping() const;
  // id, name, description, column_mapping (the object), original_headers (the list, empty
  // when null), header_row, is_default.
  nlohmann::ordered_json to_json() const;
};

}  // namespace norvane::kefra
