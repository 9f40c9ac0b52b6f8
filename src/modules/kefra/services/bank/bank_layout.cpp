/*
 * Loads a statement as a table of text and finds where its data lies. The original name chooses
 * between the CSV and the workbook reader; CSV text is decoded first and its separator counted
 * before parsing. Detection then walks the rows from the top, translating each cell through the
 * alias table, until one names enough known fields.
 */
#include "modules/kefra/services/bank/bank_layout.h"

#include <fstream>
#include <set>
#include <sstream>

#include "core/base/error.h"
#include "core/services/csv_encoding.h"
#include "core/services/csv_reader.h"
#include "core/services/xlsx_reader.h"
#include "core/text/unicode.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

// Keys must be in the form normalised() produces, lower case with no final dot or colon, or they
// can never match; inner dots stay, as in "f. valor".
const std::map<std::string, std::string>& header_aliases() {
  static const std::map<std::string, std::string> aliases = {
      {"value date", "value_date"},  {"date", "transaction_date"},
      {"reason", "reason"},          {"movement", "movement_type"},
      {"amount", "amount"},          {"currency", "currency"},
      {"available", "available"},    {"comments", "comments"},
      {"fecha valor", "value_date"}, {"fecha", "transaction_date"},
      {"f. valor", "value_date"},    {"f. operación", "transaction_date"},
      {"concepto", "reason"},        {"movimiento", "movement_type"},
      {"importe", "amount"},         {"divisa", "currency"},
      {"disponible", "available"},   {"comentarios", "comments"},
      {"observaciones", "comments"},
  };
  return aliases;
}

// A header cell as it is compared: trimmed, lower-cased, trailing dots and colons removed.
std::string normalised(const std::string& cell) {
  // The second trim matters when a space precedes the mark: "Importe :" becomes "importe " and
  // then "importe".
  std::string text = text::fold_case(text::trim(cell));
  while (!text.empty() && (text.back() == '.' || text.back() == ':'))
    text.pop_back();
  return std::string(text::trim(text));
}

// The whole cell has to match an alias; "Importe total" names no field.
std::optional<std::string> field_of(const std::string& cell) {
  const auto it = header_aliases().find(normalised(cell));
  if (it == header_aliases().end()) return std::nullopt;
  return it->second;
}

// Spanish banks export CSV with semicolons (the comma is their decimal mark): the separator is
// the one the first lines use more.
char separator_of(const std::string& text) {
  size_t commas = 0;
  size_t semicolons = 0;
  int lines = 0;
  // Separators inside quotes are skipped, so the comma of "-3,50" in a quoted cell does not count.
  // A doubled quote flips the flag twice and leaves it unchanged.
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') ++commas;
    if (c == ';') ++semicolons;
    if (c == '\n' && ++lines >= 20) break;
  }
  // A tie, including a file with neither mark, falls to the comma.
  return semicolons > commas ? ';' : ',';
}

}  // namespace

// The size limit is checked before either parser runs. Any extension but .csv, in whatever case,
// goes to the workbook reader.
TextTable read_statement(const fs::path& path, const std::string& original_name) {
  std::string extension = fs::path(original_name).extension().string();
  for (auto& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ReadOptions options;
  options.sheet = SheetChoice::first;
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (bytes.str().size() > options.limits.max_file_bytes) {
    throw WorkbookTooLarge("The file is too large to read.");
  }
  // The upload's temporary file has no extension: the original name tells the format.
  if (extension != ".csv") return read_xlsx_bytes(bytes.str(), options);
  const std::string text = decode_text_file(bytes.str());
  return parse_csv(text, separator_of(text), options.limits.max_table_bytes);
}

StatementLayout detect_layout(const TextTable& table) {
  for (size_t row = 0; row < table.size(); ++row) {
    StatementLayout layout;
    layout.header_row = row;
    std::set<std::string> fields;
    for (size_t column = 0; column < table[row].size(); ++column) {
      const auto field = field_of(table[row][column]);
      // A repeated field is left out of the count too: "Fecha, Fecha, Importe" has two fields, not
      // three, and is no header.
      if (!field || fields.count(*field)) continue;  // the first column of a field wins
      fields.insert(*field);
      layout.columns[column] = *field;
    }
    if (fields.count("amount") && fields.size() >= 3) return layout;
  }
  throw InvalidInput(
      "Could not detect column headers. Try selecting a bank template or create one in "
      "Settings.");
}

}  // namespace norvane::kefra
