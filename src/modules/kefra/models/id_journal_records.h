#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/value.h"
#include "core/time.h"

namespace norvane::kefra {

// Operation states of the ID journal.
inline constexpr std::string_view kJournalApplied = "applied";
inline constexpr std::string_view kJournalUndone = "undone";
inline constexpr std::string_view kJournalClosed = "closed";

// What happened to an item's file. "failed:<reason>" (cut to 60 characters) marks a rename
// that may be retried.
namespace journal_file_status {
inline constexpr std::string_view kNotRequested = "not_requested";
inline constexpr std::string_view kRenamed = "renamed";
inline constexpr std::string_view kReverted = "reverted";
inline constexpr std::string_view kSkippedShared = "skipped:shared";
inline constexpr std::string_view kFailedPrefix = "failed:";
inline constexpr std::string_view kRestored = "restored";
inline constexpr std::string_view kPurged = "purged";
inline constexpr std::string_view kDismissed = "dismissed";
inline constexpr std::string_view kFolder = "folder";
inline constexpr std::string_view kMoved = "moved";
}  // namespace journal_file_status

// One permanent operation that changed invoice IDs, file names or locations, lock state, or
// deleted or restored rows (table `kefra_id_journal`).
struct KefraIdJournal {
  long long id = 0;
  std::optional<TimePoint> created_at;  // aware UTC, stored naive
  std::string op_type;
  std::optional<std::string> summary;
  std::optional<std::string> backup_file;
  std::string status = std::string(kJournalApplied);
  std::optional<long long> undone_by;

  static KefraIdJournal from_row(const db::Row& row);
};

// One affected row of an operation (table `kefra_id_journal_item`), kept in id order.
struct KefraIdJournalItem {
  long long id = 0;
  long long journal_id = 0;
  std::optional<long long> movement_id;  // no foreign key: the movement may be gone
  std::optional<long long> old_pdf_number;
  std::optional<long long> new_pdf_number;
  std::optional<std::string> old_pdf_filename;
  std::optional<std::string> new_pdf_filename;
  std::optional<std::string> old_storage_path;
  std::optional<std::string> new_storage_path;
  std::string file_status = std::string(journal_file_status::kNotRequested);
  std::optional<std::string> row_snapshot;  // JSON text

  static KefraIdJournalItem from_row(const db::Row& row);
};

}  // namespace norvane::kefra
