#include "modules/kefra/services/bank/bank_import.h"

#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <tuple>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/db/sqlite_connection.h"
#include "core/random_token.h"
#include "core/text/unicode.h"
#include "modules/kefra/models/import_templates.h"
#include "modules/kefra/services/bank/bank_layout.h"
#include "modules/kefra/services/bank/bank_values.h"
#include "modules/kefra/services/storage/file_placement.h"
#include "modules/kefra/services/storage/pdf_storage.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNothingRead =
    "No movements could be read from this file. Check that the bank format selected in Options "
    "matches this file's layout.";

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
    if (column < 0) continue;
    layout.columns[static_cast<size_t>(column)] = field;
    has_amount = has_amount || field == "amount";
  }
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
  size_t at = 0;
  for (size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
  }
  return text.substr(0, at);
}

// Compares two files' bytes without holding either whole in memory.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size = fs::file_size(a, ec);
  if (ec) return false;
  const auto other_size = fs::file_size(b, ec);
  if (ec || size != other_size) return false;
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  char x[1 << 14];
  char y[1 << 14];
  while (left && right) {
    left.read(x, sizeof x);
    right.read(y, sizeof y);
    if (left.gcount() != right.gcount()) return false;
    if (std::memcmp(x, y, static_cast<size_t>(left.gcount())) != 0) return false;
  }
  return !left.bad() && !right.bad() && left.eof() && right.eof();
}

struct FiledStatement {
  fs::path path;
  bool placed = false;  // false: the same bytes were filed there before
};

// The name the statement would take and each numbered alternative after it, as long as they
// exist: one holding the same bytes is this statement, filed by an earlier import. Only read:
// a name that appears meanwhile is never replaced, since placing claims its name atomically.
std::optional<fs::path> filed_before(const fs::path& wanted, const fs::path& statement) {
  std::error_code ec;
  for (int n = 1; n <= 10000; ++n) {
    const fs::path candidate = n == 1 ? wanted : numbered_alternative(wanted, n);
    if (!fs::exists(candidate, ec)) return std::nullopt;
    if (same_bytes(candidate, statement)) return candidate;
  }
  return std::nullopt;
}

[[noreturn]] void filing_failed(const fs::path& what, std::error_code ec) {
  throw std::system_error(ec, what.string());
}

// Beside the invoices of the period, as "bank_<name>" (" (2)" and on when the name is taken).
// The bytes are copied under a hidden temporary name and flushed first, so a stop during the
// copy never leaves a partial statement under a statement's name; the folder is flushed after
// the placing, so a filed statement outlives a power cut as the committed rows do.
FiledStatement file_statement(const BankImportRequest& request, Fs& files) {
  const fs::path folder = *request.pdf_folder / std::to_string(request.today.year) /
                          period_folder(request.today, request.period_mode);
  if (auto ec = files.create_directories(folder)) filing_failed(folder, ec);
  std::string name = fs::path(request.original_name).filename().string();
  if (name.empty()) name = request.file.filename().string();
  std::string lower = name;
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("bank_", 0) != 0) name = "bank_" + name;
  const fs::path wanted = folder / name;
  if (auto earlier = filed_before(wanted, request.file)) {
    logger("kefra")->info("Bank file already archived at: {}", earlier->string());
    return {*earlier, false};
  }
  const fs::path temporary = folder / ("." + name + ".filing-" + random_hex(8));
  if (auto ec = files.copy_file(request.file, temporary)) {
    files.remove(temporary);
    filing_failed(temporary, ec);
  }
  std::error_code time_ec;
  fs::last_write_time(temporary, fs::last_write_time(request.file, time_ec), time_ec);
  const Placement placed = place_file(files, temporary, wanted);
  if (placed.error) {
    files.remove(temporary);
    filing_failed(wanted, placed.error);
  }
  if (auto ec = files.fsync_file(folder)) {
    files.remove(placed.path);
    filing_failed(folder, ec);
  }
  logger("kefra")->info("Bank file archived to: {}", placed.path.string());
  return {placed.path, true};
}

// The plain sentence of a failure, for the user; the log has the whole text.
std::string failure_text(const std::exception& e) {
  if (const auto* db_error = dynamic_cast<const db::Error*>(&e)) {
    if (db::ends_transaction(*db_error)) return db::result_text(db_error->code());
  }
  return e.what();
}

}  // namespace

BankImportStats import_bank_file(db::Database& db, const MovementWriter& writer,
                                 const BankImportRequest& request, Fs& files) {
  BankImportStats stats;
  TextTable table;
  try {
    table = read_statement(request.file, request.original_name);
  } catch (const std::exception& e) {
    throw InvalidInput(std::string("Could not read file: ") + e.what());
  }
  const StatementLayout layout =
      request.template_id ? template_layout(db, *request.template_id, stats) : detect_layout(table);
  const std::string batch = first_characters(
      request.original_name.empty() ? request.file.filename().string() : request.original_name,
      100);

  db::Transaction tx(db);
  // How often each (value date, amount, description) has been seen in this statement.
  std::map<std::tuple<std::string, std::string, std::string>, int> seen;
  for (size_t r = layout.header_row + 1; r < table.size(); ++r) {
    const long long row_number = static_cast<long long>(r) + 1;
    std::map<std::string, std::string> cells;
    for (const auto& [column, field] : layout.columns) {
      if (!cells.count(field)) cells[field] = column < table[r].size() ? table[r][column] : "";
    }
    try {
      BankRow row;
      row.value_date = read_bank_date(cells["value_date"]);
      row.transaction_date = read_bank_date(cells["transaction_date"]);
      row.reason = trimmed(cells["reason"]);
      const auto amount = read_bank_amount(cells["amount"]);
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
      // After a full disk, an I/O error or the like SQLite may have undone the whole
      // transaction by itself: the rows before this one are gone, and going on would commit
      // each later row on its own. The import ends here with nothing stored.
      const auto* db_error = dynamic_cast<const db::Error*>(&e);
      if (!tx->in_transaction() || (db_error && db::ends_transaction(*db_error))) {
        throw OperationFailed("Nothing was imported: " + failure_text(e) + " (row " +
                              std::to_string(row_number) + ").");
      }
      stats.errors.push_back(error);
    }
  }
  if (stats.created == 0 && stats.skipped == 0 && stats.errors.empty()) {
    stats.errors.push_back(kNothingRead);
    return stats;
  }
  // The statement is filed before the rows are committed and taken back when the commit fails:
  // a stop between the two leaves a filed statement that the same import later finds again,
  // never committed rows without their statement.
  std::optional<FiledStatement> filed;
  std::error_code ec;
  if (request.pdf_folder && fs::is_directory(*request.pdf_folder, ec)) {
    try {
      filed = file_statement(request, files);
    } catch (const std::exception& e) {
      logger("kefra")->error("Bank importer: could not file the statement: {}", e.what());
      throw OperationFailed(std::string("Nothing was imported: the statement could not be "
                                        "filed (") +
                            e.what() + ").");
    }
  }
  try {
    tx.commit();
  } catch (const std::exception& e) {
    logger("kefra")->error("Bank importer: commit failed: {}", e.what());
    if (filed && filed->placed) {
      if (auto remove_ec = files.remove(filed->path)) {
        logger("kefra")->error(
            "Bank importer: the statement stays filed at {} without its rows: {}",
            filed->path.string(), remove_ec.message());
      }
    }
    throw OperationFailed("DB commit failed: " + failure_text(e) + ". Nothing was imported.");
  }
  if (filed) stats.archived_to = filed->path;
  return stats;
}

}  // namespace norvane::kefra
