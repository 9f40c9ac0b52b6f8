#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/time.h"

namespace norvane {

// Declares company_settings and app_settings.
void declare_settings_tables(schema::Metadata& metadata);

// The key-value store every module uses. Values are stored as text; each reader supplies its
// own default, nothing is seeded. Calls join the calling thread's open transaction, if any.
class AppSetting {
 public:
  // The stored text when the key exists (a stored null comes back as nullopt), else `fallback`.
  static std::optional<std::string> get(db::Database& db, const std::string& key,
                                        std::optional<std::string> fallback = std::nullopt);
  static std::string get_text(db::Database& db, const std::string& key,
                              const std::string& fallback = "");
  // Stores the value (nullopt stores null) and commits at once unless the caller holds a
  // transaction.
  static void set(db::Database& db, const std::string& key, std::optional<std::string> value);
  // "1", "true", "yes", "on" (trimmed, any case) are true; any other text is false; a missing
  // row or a null value gives `fallback`.
  static bool get_bool(db::Database& db, const std::string& key, bool fallback = false);
  // A whole number with optional spaces and sign; anything else gives `fallback`.
  static long long get_int(db::Database& db, const std::string& key, long long fallback = 0);
};

// Readers shared with code that holds a raw value (the launcher reads bind_lan directly).
bool setting_text_is_true(const std::string& value);

// The one business-identity row (id 1) with the document counters.
class CompanySettings {
 public:
  // Loads row 1, creating it with the defaults when it does not exist: the numbering year is
  // the clock's year then, so that a new row agrees with the year the numberer rolls over to.
  static CompanySettings get(db::Database& db, const Clock& clock);

  // The public form: every column but id and updated_at, in table order.
  nlohmann::ordered_json to_dict() const;

  std::string text(const std::string& column) const;
  long long integer(const std::string& column) const;
  bool flag(const std::string& column) const;
  // Changes one column in memory; save() writes the row and stamps updated_at.
  void set(const std::string& column, nlohmann::ordered_json value);
  void save(db::Database& db, const Clock& clock);

 private:
  nlohmann::ordered_json values_;
};

const schema::Table& company_settings_table();

}  // namespace norvane
