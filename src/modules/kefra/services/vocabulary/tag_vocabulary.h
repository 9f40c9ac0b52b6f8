#pragma once

#include <optional>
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
};

// What a request sets on a tag; a field left empty is not given.
struct TagInput {
  std::optional<std::string> name{};
  std::optional<std::string> color{};
};

class TagVocabulary {
 public:
  TagVocabulary(db::Database& db, const TagKind& kind) : db_(db), kind_(kind) {}

  // Every tag ordered by name, with its invoice count.
  std::vector<Tag> list() const;
  // `name` is required, `color` defaults to "#6366f1". Both are trimmed; the colour must be a
  // hash sign and six hex digits and the name must be free.
  Tag create(const TagInput& input);
  // `name` and/or `color`, each alone or together, checked as on create.
  Tag update(long long id, const TagInput& input);
  void remove(long long id);

 private:
  db::Database& db_;
  const TagKind& kind_;
};

}  // namespace norvane::kefra
