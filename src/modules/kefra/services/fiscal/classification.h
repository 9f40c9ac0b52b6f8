#pragma once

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
};

// What a request changes in a movement's fiscal classification; a field left empty is not
// given.
struct FiscalChange {
  std::optional<std::string> fiscal_category{};
  std::optional<std::string> vat_regime{};
  std::optional<std::string> income_operation_type{};
};

// Assigning the user's categories and the fixed fiscal vocabulary to one movement. Both refuse a
// locked invoice; every check runs before anything is written.
class Classification {
 public:
  Classification(db::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // A category id, or nothing to clear it. Gives the category id now on the movement.
  std::optional<long long> set_category(long long movement_id,
                                        std::optional<long long> category_id);
  // Each given value must belong to the vocabulary of the movement's direction; the first that
  // does not refuses the whole change. A regime or operation type chosen by the user is locked
  // against later automatic derivation.
  FiscalClassification set_fiscal(long long movement_id, const FiscalChange& change);
  // Movements with a document whose fiscal category is not assigned: the to-do before an export.
  long long unassigned_count() const;

 private:
  db::Database& db_;
  const Clock& clock_;
};

}  // namespace norvane::kefra
