#include "modules/kefra/services/ids/id_backup.h"

#include "core/base/log.h"

namespace norvane::kefra {

std::string_view label_text(BackupLabel label) {
  switch (label) {
    case BackupLabel::pre_renumber:
      return "pre-renumber";
    case BackupLabel::pre_delete:
      return "pre-delete";
    case BackupLabel::pre_undo:
      return "pre-undo";
    case BackupLabel::pre_rename_back:
      return "pre-rename-back";
    case BackupLabel::pre_batch_delete:
      return "pre-batch-delete";
    case BackupLabel::pre_move_pdf_folder:
      return "pre-move-pdf-folder";
  }
  throw std::logic_error("unknown backup label");
}

std::string take_forced_backup(BackupService& backups, BackupLabel label) {
  const std::string text(label_text(label));
  std::string filename;
  try {
    filename = backups.create(text).filename;
  } catch (const std::exception& e) {
    throw BackupFailed(e.what());
  }
  const std::string marker = "norvane-" + text + "-";
  int kept = 0;
  for (const auto& info : backups.list()) {
    if (info.filename.find(marker) == std::string::npos) continue;
    if (++kept <= kForcedBackupKeep) continue;
    try {
      if (!backups.delete_backup(info.filename)) throw std::runtime_error("not deleted");
    } catch (const std::exception& e) {
      logger("kefra.journal")->warn("could not prune backup {}: {}", info.filename, e.what());
    }
  }
  return filename;
}

}  // namespace norvane::kefra
