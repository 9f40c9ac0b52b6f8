#include "modules/kefra/services/ids/id_backup.h"

#include <algorithm>

#include "core/base/log.h"

namespace norvane::kefra {

std::string take_forced_backup(BackupService& backups, std::string_view label) {
  if (std::find(std::begin(kForcedBackupLabels), std::end(kForcedBackupLabels), label) ==
      std::end(kForcedBackupLabels)) {
    throw std::logic_error("unknown backup label '" + std::string(label) + "'");
  }
  std::string filename;
  try {
    filename = backups.create(std::string(label)).filename;
  } catch (const std::exception& e) {
    throw BackupFailed(e.what());
  }
  const std::string marker = "norvane-" + std::string(label) + "-";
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
