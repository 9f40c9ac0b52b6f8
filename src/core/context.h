#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/capabilities.h"
#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/migrate.h"
#include "core/registries.h"
#include "core/services/jobs.h"
#include "core/time.h"

namespace norvane {

// What core shares with every module and route: the database, the declared schema, the
// registries and the data directory. Built once by the application factory; the registries are
// written only while the application is built.
struct CoreContext {
  std::filesystem::path data_dir;
  std::shared_ptr<db::Database> db;
  schema::Metadata metadata;
  CapabilityRegistry capabilities;
  std::shared_ptr<SearchRegistry> search = std::make_shared<SearchRegistry>();
  std::shared_ptr<NotificationRegistry> notifications = std::make_shared<NotificationRegistry>();
  ModuleFileRegistry module_files;
  std::shared_ptr<class BackupService> backup;
  // Filled by the bookkeeping module when it is mounted: the migrator's fiscal derivations.
  MigrationHooks migration_hooks;
  const Clock* clock = &Clock::system();
  bool server_mode = false;
  bool demo_mode = false;
  // An installed package (tools may ship beside the executable) rather than a source checkout.
  bool packaged = false;
  // The folder holding templates/ and static/ (NORVANE_BUNDLE_DIR).
  std::filesystem::path bundle_dir;

  // Background work that requests start and pages poll. Declared last, so it is stopped first,
  // while everything the work uses still exists.
  std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>();

  db::Database& database() { return *db; }
};

}  // namespace norvane
