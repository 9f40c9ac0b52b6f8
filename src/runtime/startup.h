#pragma once

namespace norvane::runtime {

class Application;

// Start-up steps of the application factory that other services fill in.
// Brings the database schema up to date.
void run_migrations(Application& app);
// Starts the "startup-backup" thread (process exit waits for it).
void start_startup_backup(Application& app);
// Purges the recycle bin of old items; failures are ignored.
void run_startup_purge(Application& app);
// Makes sure this installation has its identifier.
void ensure_installation_id(Application& app);

}  // namespace norvane::runtime
