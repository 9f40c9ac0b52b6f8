#include "runtime/startup.h"

#include <pthread.h>

#include "core/base/log.h"
#include "core/migrate.h"
#include "core/services/backup.h"
#include "core/settings.h"
#include "runtime/app.h"

namespace norvane::runtime {

void run_migrations(Application& app) {
  CoreContext& core = app.core;
  MigrationOptions options;
  options.server_mode = core.server_mode;
  options.data_dir = core.data_dir;
  options.product_db_path = core.backup->db_path();
  options.take_premigration_snapshot = [backup = core.backup] {
    return backup->create("premigration").filename;
  };
  options.hooks = core.migration_hooks;
  norvane::run_migrations(*core.db, core.metadata, options);
}

void start_startup_backup(Application& app) {
  std::shared_ptr<BackupService> backup = app.core.backup;
  std::shared_ptr<db::Database> db = app.core.db;
  app.startup_backup = std::thread([backup, db] {
    pthread_setname_np(pthread_self(), "startup-backup");
    try {
      const auto interval =
          AppSetting::get_int(*db, kBackupIntervalKey, kDefaultBackupIntervalHours);
      const auto keep = AppSetting::get_int(*db, kBackupRetentionKey, kDefaultBackupRetention);
      backup->backup_if_stale(static_cast<int>(interval), static_cast<int>(keep));
    } catch (const std::exception& e) {
      logger("runtime")->warn("startup backup failed: {}", e.what());
    }
  });
}

void run_startup_purge(Application&) {
  // No recycle bin in this build yet: nothing to purge.
}

void ensure_installation_id(Application&) {
  // No certificate store in this build yet: no installation identifier to keep.
}

}  // namespace norvane::runtime
