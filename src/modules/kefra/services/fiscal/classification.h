#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/database.h"
#include "core/time.h"

namespace norvane::kefra {

// A movement's fiscal classification as the PATCH answers it.
struct FiscalClassification {
  long long id = 0;
  std::string fiscal_category;
  std::optional<std::string> vat_regime;
  bool vat_regime_locked = false;
  std::optional<std::string> income_operation_type;
  bool income_operation_type_locked = false;

  nlohmann::ordered_json to_json() const;
};

// Assigning the user's categories and the fixed fiscal vocabulary to one movement. Both refuse a
// locked invoice; every check runs before anything is written.
class Classification {
 public:
  Classification(db::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // `category_id`: an id, or null to clear. Gives the category id now on the movement.
  std::optional<long long> set_category(long long movement_id, const nlohmann::json& category_id);
  // Any of `fiscal_category`, `vat_regime`, `income_operation_type`. A regime or operation type
  // chosen by the user is locked against later automatic derivation.
  FiscalClassification set_fiscal(long long movement_id, const nlohmann::json& body);
  // Movements with a document whose fiscal category is not assigned: the to-do before an export.
  long long unassigned_count() const;

 private:
  db::Database& db_;
  const Clock& clock_;
};

}  // namespace norvane::kefra
