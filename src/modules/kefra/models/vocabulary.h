#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/value.h"
#include "core/time.h"

namespace norvane::kefra {

inline constexpr const char* kDefaultTagColor = "#6366f1";

// The user's own classification of invoices (table `category`).
struct Category {
  long long id = 0;
  std::string name;
  std::string color = kDefaultTagColor;

  static Category from_row(const db::Row& row);
  nlohmann::ordered_json to_json() const;  // id, name, color
};

// A project name with a colour (table `kefra_project_tags`); movements refer to it by name.
struct KefraProjectTag {
  long long id = 0;
  std::string name;
  std::optional<std::string> color = kDefaultTagColor;

  static KefraProjectTag from_row(const db::Row& row);
  nlohmann::ordered_json to_json() const;  // id, name, color (a null colour as the default)
};
using Project = KefraProjectTag;

// A rule that takes matching movements out of the missing-document workflow
// (table `exclusion_rules`). Matching itself belongs to the rules service.
struct ExclusionRule {
  long long id = 0;
  std::string field;  // issuer, description, movement_type, category, direction
  std::string op;     // column `operator`: equals, contains, regex
  std::string value;
  bool enabled = true;
  std::optional<std::string> description;
  std::optional<TimePoint> created_at;

  static ExclusionRule from_row(const db::Row& row);
  // id, field, operator, value, enabled, description, created_at (ISO-8601 without offset).
  nlohmann::ordered_json to_json() const;
};

// ISO-8601 of a naive UTC timestamp without an offset: "2026-03-01T10:15:00", with the
// microseconds only when there are any.
std::string iso_naive(TimePoint t);

}  // namespace norvane::kefra
