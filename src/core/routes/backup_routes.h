#pragma once

#include <functional>

#include "core/db/database.h"
#include "core/services/backup.h"
#include "web/router.h"

namespace norvane {

// Runs the schema migrator on the database that a restore has just put in place.
using AfterRestore = std::function<void()>;

// The backup and restore routes under /api/settings (loopback-only through the runtime's
// guard): create, list, download, delete, configure and restore backups.
web::RouteGroup backup_routes(BackupService& backups, db::Database& db, AfterRestore after_restore);

}  // namespace norvane
