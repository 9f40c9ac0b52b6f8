#include "runtime/startup.h"

#include "core/db/schema.h"
#include "runtime/app.h"
#include "web/log.h"

namespace norvane::runtime {

void run_migrations(Application& app) {
  auto lease = app.core.db->lease();
  schema::create_all(*lease, app.core.metadata);
}

void start_startup_backup(Application&) {
  // No backup service in this build yet: nothing to start.
}

void run_startup_purge(Application&) {
  // No recycle bin in this build yet: nothing to purge.
}

void ensure_installation_id(Application&) {
  // No certificate store in this build yet: no installation identifier to keep.
}

}  // namespace norvane::runtime
