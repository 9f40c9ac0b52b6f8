#pragma once

#include <optional>
#include <string>

namespace norvane::migrations {

// The CREATE TABLE statement with the first NOT NULL of `column` (declared INTEGER, its name
// bare or quoted) removed; none when the statement has no such clause.
std::optional<std::string> without_not_null(const std::string& create_sql,
                                            const std::string& column);

// The CREATE TABLE statement creating `new_name` instead; none when it does not start with
// CREATE TABLE followed by a name and an opening parenthesis.
std::optional<std::string> renamed_create_table(const std::string& create_sql,
                                                const std::string& new_name);

}  // namespace norvane::migrations
