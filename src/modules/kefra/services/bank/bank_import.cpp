/*
 * Turns one statement into movements: the file becomes a table of text, a saved template or the
 * header names say which column holds which field, and each row below the header is handed to the
 * writer while one transaction is open. Failures before the rows, in reading the file or finding
 * the layout, are thrown as InvalidInput; a failing row is noted in the stats and the loop goes
 * on. The statement is copied into the invoice folder only after the commit, so an import that
 * does not commit files nothing.
 */
#include "modules/kefra/services/bank/bank_import.h"

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/text/unicode.h"
#include "modules/kefra/models/import_templates.h"
#include "modules/kefra/services/bank/bank_layout.h"
#include "modules/kefra/services/bank/bank_values.h"
#include "modules/kefra/services/storage/pdf_storage.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNothingRead =
    "No movements could be read from this file. Check that the bank format selected in Options "
    "matches this file's layout.";

// Takes the columns by position alone; the header texts in the file are not compared with the
// template. A null or negative header row becomes 0, so data starts on the second row.
StatementLayout template_layout(db::Database& db, long long id, BankImportStats& stats) {
  const auto row = db.lease()->query_one("SELECT * FROM bank_templates WHERE id = ?", {id});
  if (!row) throw InvalidInput("Bank template #" + std::to_string(id) + " not found.");
  const BankTemplate bank_template = BankTemplate::from_row(*row);
  stats.template_name = bank_template.name;
  StatementLayout layout;
  layout.header_row =
      static_cast<size_t>(std::max<long long>(0, bank_template.header_row.value_or(0)));
  bool has_amount = false;
  for (const auto& [column, field] : bank_template.mapping()) {
    // A negative position would become a huge index once cast to size_t.
    if (column < 0) continue;
    layout.columns[static_cast<size_t>(column)] = field;
    has_amount = has_amount || field == "amount";
  }
  // Without an amount column no row could become a movement, so the import stops before touching
  // any.
  if (!has_amount) throw InvalidInput("Template has no Amount column mapped.");
  return layout;
}

std::optional<std::string> trimmed(const std::string& cell) {
  std::string text(text::trim(cell));
  if (text.empty()) return std::nullopt;
  return text;
}

// The first `count` characters of UTF-8 text, never cutting one in half.
std::string first_characters(const std::string& text, size_t count) {
  // Counts lead bytes and then steps over the continuation bytes (10xxxxxx) that follow: two
  // characters of "año" are three bytes, because "ñ" takes two.
  size_t at = 0;
  for (size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
  }
  return text.substr(0, at);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Beside the invoices of the period, as "bank_<name>"; the same bytes already there are the
// same statement, filed once.
fs::path file_statement(const BankImportRequest& request) {
  // The folder follows the day of the import, not the dates in the statement: 20 May 2025 by
  // quarter gives 2025/Q2.
  const fs::path folder = *request.pdf_folder / std::to_string(request.today.year) /
                          period_folder(request.today, request.period_mode);
  fs::create_directories(folder);
  // Drops any directories in the uploaded name, keeping its last part.
  std::string name = fs::path(request.original_name).filename().string();
  std::string lower = name;
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Tested in lower case and only at the start, so "Bank_may.csv" keeps its name.
  if (lower.rfind("bank_", 0) != 0) name = "bank_" + name;
  const fs::path wanted = folder / name;
  const std::string bytes = read_bytes(request.file);
  fs::path target = wanted;
  // Ends at the first free name or the first file with equal bytes. Each candidate is built from
  // the wanted name, so the series runs x.csv, x_2.csv, x_3.csv and never x_2_3.csv.
  for (int n = 2; fs::exists(target); ++n) {
    if (read_bytes(target) == bytes) {
      logger("kefra")->info("Bank file already archived at: {}", target.string());
      return target;
    }
    target =
        folder / (wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
  }
  fs::copy_file(request.file, target, fs::copy_options::none);
  fs::last_write_time(target, fs::last_write_time(request.file));
  logger("kefra")->info("Bank file archived to: {}", target.string());
  return target;
}

}  // namespace

BankImportStats import_bank_file(db::Database& db, const MovementWriter& writer,
                                 const BankImportRequest& request) {
  BankImportStats stats;
  TextTable table;
  try {
    table = read_statement(request.file, request.original_name);
  } catch (const std::exception& e) {
    throw InvalidInput(std::string("Could not read file: ") + e.what());
  }
  const StatementLayout layout =
      request.template_id ? template_layout(db, *request.template_id, stats) : detect_layout(table);
  // The label stored with each movement; the uploaded copy's own name stands in when no original
  // name was given.
  const std::string batch = first_characters(
      request.original_name.empty() ? request.file.filename().string() : request.original_name,
      100);

  db::Transaction tx(db);
  // How often each (value date, amount, description) has been seen in this statement.
  std::map<std::tuple<std::string, std::string, std::string>, int> seen;
  // A header row at or past the end of the table leaves no rows to read, which ends in the
  // "nothing read" error.
  for (size_t r = layout.header_row + 1; r < table.size(); ++r) {
    const long long row_number = static_cast<long long>(r) + 1;
    std::map<std::string, std::string> cells;
    for (const auto& [column, field] : layout.columns) {
      // Columns come in ascending order, so the leftmost one wins when a template maps a field
      // twice. A row shorter than the header gives empty cells.
      if (!cells.count(field)) cells[field] = column < table[r].size() ? table[r][column] : "";
    }
    try {
      BankRow row;
      // Indexing a field that has no column yields an empty string, which reads as no value.
      row.value_date = read_bank_date(cells["value_date"]);
      row.transaction_date = read_bank_date(cells["transaction_date"]);
      row.reason = trimmed(cells["reason"]);
      const auto amount = read_bank_amount(cells["amount"]);
      // A row with a date or description but no amount is reported by its number; without those it
      // is passed over silently.
      if (!amount) {
        if (row.value_date || row.transaction_date || row.reason) {
          ++stats.unreadable;
          stats.unreadable_rows.push_back(row_number);
        }
        continue;  // else a blank or footer line
      }
      row.raw_amount = *amount;
      row.movement_type = trimmed(cells["movement_type"]);
      row.comments = trimmed(cells["comments"]);
      row.currency = trimmed(cells["currency"]).value_or("EUR");
      row.import_batch = batch;
      row.source_row = row_number;
      // Counted on the description as read, before the suffix is added, so a third identical row
      // still matches the key and becomes " (3)".
      const int occurrence = ++seen[{row.value_date ? row.value_date->iso() : "",
                                     amount->to_string(), row.reason.value_or("")}];
      if (occurrence > 1) {
        row.reason = row.reason.value_or("") + " (" + std::to_string(occurrence) + ")";
      }
      if (writer.create_movement_from_bank_row(row)) {
        ++stats.created;
        if (occurrence > 1) ++stats.repeats;
      } else {
        ++stats.skipped;
      }
    } catch (const std::exception& e) {
      const std::string error = "Row " + std::to_string(row_number) + ": " + e.what();
      logger("kefra")->warn("Bank importer: {}", error);
      stats.errors.push_back(error);
    }
  }
  // Here every row was blank or unreadable. Rows that failed or were already in the books take the
  // other path, and such a file is still committed and filed.
  if (stats.created == 0 && stats.skipped == 0 && stats.errors.empty()) {
    stats.errors.push_back(kNothingRead);
    return stats;
  }
  try {
    tx.commit();
  } catch (const std::exception& e) {
    stats.errors.push_back(std::string("DB commit failed: ") + e.what());
    return stats;
  }
  std::error_code ec;
  // The error code keeps a missing folder from throwing; the statement is then just not filed.
  if (request.pdf_folder && fs::is_directory(*request.pdf_folder, ec)) {
    stats.archived_to = file_statement(request);
  }
  return stats;
}

}  // namespace norvane::kefra
