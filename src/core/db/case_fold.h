#pragma once

namespace norvane::db {

// The SQL function that every connection of both engines offers for caseless searches: one
// text argument, its full Unicode case folding as the result (NULL stays NULL). Searches fold
// both the column and the bound pattern with it, so a comparison never mixes two foldings.
// SQLite runs ICU's full case folding; PostgreSQL defines the function once per database (see
// PostgresDatabase) from the server's ICU upper- and lower-case mappings, which agree with it
// on every letter a user types in practice ("ß" and "ss", "Á" and "á"), and differ only on
// contextual forms such as the Greek final sigma.
inline constexpr const char* kFoldCaseFunction = "fold_case";

}  // namespace norvane::db
