#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/database.h"

namespace norvane::kefra {

// Categories and project tags behave alike: a unique name and a colour the user picks, and a
// count of the invoices that use them. They differ in their table, their conflict message and
// how a movement refers to them (a category by id, a project by its name).
struct TagKind {
  const char* table;
  const char* conflict_message;  // "Category name already exists"
  // SELECT of (tag, n) over the movements that use each tag; binds `true` once when
  // `count_binds_true`.
  const char* count_sql;
  bool count_binds_true;
  // Clears the references of movements to a deleted tag (with the tag id bound), or nullptr
  // when movements keep their reference (a project name stays on the movements as text).
  const char* detach_sql;
};

const TagKind& category_kind();
const TagKind& project_kind();

struct Tag {
  long long id = 0;
  std::string name;
  std::string color;
  long long invoice_count = 0;

  nlohmann::ordered_json to_json() const;             // id, name, color
  nlohmann::ordered_json to_json_with_count() const;  // ... and invoice_count
};

class TagVocabulary {
 public:
  TagVocabulary(db::Database& db, const TagKind& kind) : db_(db), kind_(kind) {}

  // Every tag ordered by name, with its invoice count.
  std::vector<Tag> list() const;
  // From a JSON body: `name` (required) and `color` (default "#6366f1").
  Tag create(const nlohmann::json& body);
  // `name` and/or `color`, each alone or together.
  Tag update(long long id, const nlohmann::json& body);
  void remove(long long id);

 private:
  db::Database& db_;
  const TagKind& kind_;
};

}  // namespace norvane::kefra
