#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/schema.h"
#include "core/db/value.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

// What a field takes part in besides the table itself.
enum MovementFieldFlag : unsigned {
  kPatchable = 1u << 0,        // editable through the movement detail's PATCH
  kPdfSide = 1u << 1,          // belongs to the document side that fusion carries over
  kBankSide = 1u << 2,         // belongs to the bank side that fusion and split carry over
  kClearedByRevert = 1u << 3,  // set to null when a no-PDF invoice reverts to a bank row
  kAwareTimestamp = 1u << 4,   // DateTime(tz): an aware UTC instant, kept aware in snapshots
  kSearched = 1u << 5,         // a movement search looks into it (amounts by their text form)
  kExported = 1u << 6,         // a register column may name it and get its stored value
};

// One column of `movements` with everything the code needs to know about it. Built once,
// from a member pointer, so the accessors always agree with the member's C++ type:
//   value      the member as bound to a "?" placeholder
//   assign     sets the member from a result column or from a value the caller parsed
//   is_null    the member holds no value
//   is_empty   null, empty text, false or a numeric zero (the fusion fill-empty rule)
//   copy       copies the member from another movement
//   clear      resets the member to null (a not-null column to its type's zero value)
struct MovementField {
  schema::Column column;  // name, type, length, nullability, index and keys
  unsigned flags = 0;
  int json_slot = 0;                    // 1-based position in the JSON form, 0 = absent
  nlohmann::ordered_json json_if_null;  // what the JSON form shows for a null value
  db::Value (*value)(const Movement&) = nullptr;
  void (*assign)(Movement&, const db::Value&) = nullptr;
  bool (*is_null)(const Movement&) = nullptr;
  bool (*is_empty)(const Movement&) = nullptr;
  void (*copy)(const Movement& from, Movement& to) = nullptr;
  void (*clear)(Movement&) = nullptr;
  nlohmann::ordered_json (*raw_json)(const Movement&) = nullptr;

  const std::string& name() const { return column.name; }
  schema::Type type() const { return column.type; }
  bool has(MovementFieldFlag flag) const { return (flags & flag) != 0; }
  // The member's JSON form: money as two-place text, dates as YYYY-MM-DD, timestamps with
  // "+00:00", and json_if_null in place of a null.
  nlohmann::ordered_json json(const Movement& m) const;
};

// Every column of `movements`, in table order.
const std::vector<MovementField>& movement_fields();
// The field of that column name, or nullptr. Every name that comes from outside (a request
// body, an export configuration) is looked up here before it can reach SQL.
const MovementField* find_movement_field(std::string_view name);
// The fields that carry a flag, in table order.
std::vector<const MovementField*> movement_fields_with(MovementFieldFlag flag);

// The keys of the JSON form, in order (fields and computed values together).
const std::vector<std::string>& movement_json_keys();
nlohmann::ordered_json movement_json(const Movement& m, const RuleMatcher& matches_rule);

// The `movements` table declaration, derived from the field table.
const schema::Table& movements_table();

}  // namespace norvane::kefra
