/*
 * Makes the column_id of tasqo_cards nullable, in place where the engine allows it and otherwise
 * by rebuilding the table. The rebuild edits the table's own CREATE statement as text: one
 * function cuts out the NOT NULL, the next swaps the table name, and the step then creates the new
 * table, copies the rows and takes over the old name. If either edit finds an unexpected shape,
 * the step throws before it has changed anything.
 */
#include "core/migrations/table_rebuild.h"

#include <cctype>
#include <vector>

#include "core/migrations/sql_helpers.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {

namespace {

bool identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

size_t skip_space(const std::string& s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
    ++i;
  return i;
}

// Whether the (lower-cased) word starts at i and ends at an identifier boundary.
bool word_at(const std::string& lowered, size_t i, const std::string& word) {
  // An i equal to the size is allowed and simply does not match; a larger one would make compare
  // throw, so callers pass offsets within the text or at its end.
  if (lowered.compare(i, word.size(), word) != 0) return false;
  const size_t end = i + word.size();
  return end >= lowered.size() || !identifier_char(lowered[end]);
}

// End of the column name that starts at i (bare or quoted with "", ``, []), when it is `name`.
std::optional<size_t> column_name_end(const std::string& lowered, size_t i,
                                      const std::string& name) {
  // Refuses a match in the middle of a longer name, such as column_id within old_column_id.
  if (i > 0 && identifier_char(lowered[i - 1])) return std::nullopt;
  const char open = lowered[i];
  const char close = open == '"' ? '"' : open == '`' ? '`' : open == '[' ? ']' : '\0';
  if (close) {
    if (lowered.compare(i + 1, name.size(), name) != 0) return std::nullopt;
    const size_t end = i + 1 + name.size();
    // The closing quote has to follow the name at once, so a longer quoted name that merely begins
    // with it is refused.
    if (end >= lowered.size() || lowered[end] != close) return std::nullopt;
    return end + 1;
  }
  if (!word_at(lowered, i, name)) return std::nullopt;
  return i + name.size();
}

}  // namespace

std::optional<std::string> without_not_null(const std::string& create_sql,
                                            const std::string& column) {
  const std::string lowered = lower(create_sql);
  const std::string name = lower(column);
  // Other mentions of the column, as in PRIMARY KEY (column_id), are passed over because no
  // INTEGER follows them. The first mention that has one settles the result.
  for (size_t start = 0; start < lowered.size(); ++start) {
    const auto name_end = column_name_end(lowered, start, name);
    if (!name_end) continue;
    size_t i = skip_space(lowered, *name_end);
    if (i == *name_end || !word_at(lowered, i, "integer")) continue;
    i += 7;
    // Look for NOT NULL up to the end of this column's definition (a comma or the closing
    // parenthesis at the same depth), skipping quoted text.
    int depth = 0;
    for (; i < lowered.size(); ++i) {
      const char c = lowered[i];
      if (c == '\'' || c == '"' || c == '`') {
        // A doubled quote inside a literal works too: 'it''s' is skipped as two literals side by
        // side.
        const size_t close = lowered.find(c, i + 1);
        if (close == std::string::npos) return std::nullopt;
        i = close;
        continue;
      }
      if (c == '(') ++depth;
      // The depth drops at every closing parenthesis, but only one met at depth 0 ends the
      // definition. The bracket closing REFERENCES t (id) therefore does not stop the search.
      if (c == ')' && depth-- == 0) break;
      if (c == ',' && depth == 0) break;
      if (depth == 0 && word_at(lowered, i, "not") && !identifier_char(lowered[i - 1])) {
        const size_t after_not = skip_space(lowered, i + 3);
        if (after_not > i + 3 && word_at(lowered, after_not, "null")) {
          // Also removes the space before NOT, so "DEFAULT 1 NOT  NULL, b" becomes "DEFAULT 1, b".
          // The offsets come from the lower-cased copy but cut the original, which keeps its
          // letter case.
          size_t from = i;
          while (from > 0 && std::isspace(static_cast<unsigned char>(create_sql[from - 1])))
            --from;
          return create_sql.substr(0, from) + create_sql.substr(after_not + 4);
        }
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> renamed_create_table(const std::string& create_sql,
                                                const std::string& new_name) {
  const std::string lowered = lower(create_sql);
  size_t i = skip_space(lowered, 0);
  if (!word_at(lowered, i, "create")) return std::nullopt;
  i = skip_space(lowered, i + 6);
  if (!word_at(lowered, i, "table")) return std::nullopt;
  const size_t name_start = skip_space(lowered, i + 5);
  const size_t paren = lowered.find('(', name_start);
  if (paren == std::string::npos || paren == name_start) return std::nullopt;
  // Everything from the first parenthesis on is kept as it was, including column definitions and
  // table constraints.
  return "CREATE TABLE " + db::quote_identifier(new_name) + " " + create_sql.substr(paren);
}

void make_tasqo_card_column_nullable(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  bool declared_not_null = false;
  std::vector<std::string> columns;
  for (const auto& c : conn.columns("tasqo_cards")) {
    columns.push_back(db::quote_identifier(c.name));
    if (lower(c.name) == "column_id" && c.not_null) declared_not_null = true;
  }
  // Covers a missing table, which lists no columns, as well as a column that is already nullable.
  if (!declared_not_null) return;

  // SQLite cannot drop a NOT NULL in place, so the table is rebuilt from its own creation
  // statement; an engine that keeps no such statement can alter the column directly.
  const std::optional<std::string> ddl = conn.table_definition("tasqo_cards");
  if (!ddl) {
    conn.exec("ALTER TABLE \"tasqo_cards\" ALTER COLUMN \"column_id\" DROP NOT NULL");
    return;
  }
  std::optional<std::string> rebuilt = without_not_null(*ddl, "column_id");
  if (rebuilt) rebuilt = renamed_create_table(*rebuilt, "tasqo_cards__new");
  if (!rebuilt) throw std::runtime_error("tasqo_cards DDL not in the expected shape: " + *ddl);

  // Read before the old table is dropped, because its indexes disappear with it.
  const std::vector<std::string> index_sql = conn.index_definitions("tasqo_cards");
  std::string column_list;
  for (const auto& c : columns)
    column_list += (column_list.empty() ? "" : ", ") + c;

  conn.exec("DROP TABLE IF EXISTS \"tasqo_cards__new\"");
  conn.exec(*rebuilt);
  // Naming the columns on both sides pairs them by name rather than by position.
  conn.exec("INSERT INTO \"tasqo_cards__new\" (" + column_list + ") SELECT " + column_list +
            " FROM \"tasqo_cards\"");
  conn.exec("DROP TABLE \"tasqo_cards\"");
  conn.exec("ALTER TABLE \"tasqo_cards__new\" RENAME TO \"tasqo_cards\"");
  // The saved statements refer to tasqo_cards, so they can run only after the rename.
  for (const auto& sql : index_sql)
    conn.exec(sql);
}

}  // namespace norvane::migrations
