#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/time.h"
#include "modules/kefra/models/import_templates.h"

namespace norvane::kefra {

// The fields a template may map, in the editor's order: value, label and whether it is required.
struct MappableField {
  const char* value;
  const char* label;
  bool required;
};
const std::vector<MappableField>& mappable_bank_fields();
nlohmann::ordered_json mappable_bank_fields_json();

// Saved column layouts of the user's banks. Every input is checked before anything is written,
// so a refused change leaves the stored template as it was; refusals throw the project's errors
// (InvalidInput, Conflict, NotFound) with the message for the user.
//
// Thread use: any request thread; each call is one transaction.
class BankTemplates {
 public:
  BankTemplates(db::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  std::vector<BankTemplate> list() const;  // by name
  BankTemplate create(const nlohmann::json& body) const;
  BankTemplate update(long long id, const nlohmann::json& body) const;
  void remove(long long id) const;
  BankTemplate set_default(long long id) const;

 private:
  db::Database& db_;
  const Clock& clock_;
};

}  // namespace norvane::kefra
