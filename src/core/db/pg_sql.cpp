#include "core/db/pg_sql.h"

#include <cctype>

namespace norvane::db {

namespace {

bool identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// End (one past) of the quoted run that opens at i with `quote`; a doubled quote is part of
// the run. With `backslash`, a backslash escapes the next character (E'...' strings).
size_t quoted_end(std::string_view sql, size_t i, char quote, bool backslash) {
  for (size_t j = i + 1; j < sql.size(); ++j) {
    if (backslash && sql[j] == '\\') {
      ++j;
      continue;
    }
    if (sql[j] != quote) continue;
    if (j + 1 < sql.size() && sql[j + 1] == quote) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return sql.size();
}

// A dollar-quote tag ("$$" or "$name$") opening at i, or an empty view.
std::string_view dollar_tag(std::string_view sql, size_t i) {
  if (i > 0 && identifier_char(sql[i - 1])) return {};  // part of a name such as a$b
  size_t j = i + 1;
  if (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) return {};  // $1
  while (j < sql.size() && identifier_char(sql[j]))
    ++j;
  if (j >= sql.size() || sql[j] != '$') return {};
  return sql.substr(i, j + 1 - i);
}

}  // namespace

NumberedSql numbered_placeholders(std::string_view sql) {
  NumberedSql out;
  out.text.reserve(sql.size() + 16);
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    size_t end = i + 1;
    if (c == '\'') {
      const bool escape = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                          (i < 2 || !identifier_char(sql[i - 2]));
      end = quoted_end(sql, i, '\'', escape);
    } else if (c == '"') {
      end = quoted_end(sql, i, '"', false);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '$') {
      const std::string_view tag = dollar_tag(sql, i);
      if (!tag.empty()) {
        end = sql.find(tag, i + tag.size());
        end = end == std::string_view::npos ? sql.size() : end + tag.size();
      }
    } else if (c == '?') {
      out.text += '$';
      out.text += std::to_string(++out.parameters);
      ++i;
      continue;
    }
    out.text.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace norvane::db
