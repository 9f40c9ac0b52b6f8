#pragma once

#include <string>
#include <string_view>

namespace norvane::db {

struct NumberedSql {
  std::string text;
  size_t parameters = 0;
};

// The statement with each "?" placeholder replaced by PostgreSQL's "$1", "$2", ... in order.
// A "?" inside a string literal ('...', E'...', $tag$...$tag$), a quoted identifier ("...") or a
// comment is text, not a placeholder, and is left as it is.
NumberedSql numbered_placeholders(std::string_view sql);

}  // namespace norvane::db
