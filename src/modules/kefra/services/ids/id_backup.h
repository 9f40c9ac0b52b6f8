#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/services/backup.h"

namespace norvane::kefra {

// The labels of the backups taken before an ID operation; ten are kept per label.
inline constexpr std::string_view kForcedBackupLabels[] = {
    "pre-renumber",    "pre-delete",       "pre-undo",
    "pre-rename-back", "pre-batch-delete", "pre-move-pdf-folder"};
inline constexpr int kForcedBackupKeep = 10;

// The backup before an ID operation failed: the operation must not run.
struct BackupFailed : OperationFailed {
  explicit BackupFailed(const std::string& failure)
      : OperationFailed("Backup failed, operation not run: " + failure) {}
};

// Takes a database-only backup under `label`, prunes that label's backups to the newest ten,
// and returns the new file name. A label outside the list is a programming error
// (std::logic_error); any backup failure is BackupFailed; a failed prune is only logged.
std::string take_forced_backup(BackupService& backups, std::string_view label);

}  // namespace norvane::kefra
