#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "web/app.h"
#include "web/router.h"

namespace norvane {

struct NavItem {
  std::string label;
  std::string endpoint;  // route name the tab links to
  std::string icon;      // inline SVG
};

struct SettingsTab {
  std::string label;
  std::string endpoint;
};

// What a module's hooks receive when it is mounted.
struct ModuleContext {
  CoreContext& core;
  web::App& app;
};

// The whole surface a module shows the runtime, and its life: at mount the runtime calls
// `declare_tables`, `init`, `route_groups` and `register_hook`, in that order; once every module
// is mounted and the schema is migrated, `ready`; then the start-up jobs run (the first backup
// among them) and the first request may come. All of it runs on the main thread.
struct ModuleSpec {
  std::string id;
  std::string label;
  std::string build_tier;  // "light", "full" or "dev"
  std::string rail_icon;
  std::string url_prefix;
  // Builds the module's services and reads what must be known before the migrator runs (the
  // tables do not exist yet on a new install).
  std::function<void(ModuleContext&)> init;
  // Declares the routes; the services they call exist by now.
  std::function<std::vector<web::RouteGroup>(ModuleContext&)> route_groups;
  std::vector<NavItem> nav;
  std::optional<SettingsTab> settings_tab;
  std::vector<std::string> global_js;
  std::vector<std::string> provides;
  std::vector<std::string> consumes;
  // Declares the module's tables (called before the migrator runs).
  std::function<void(schema::Metadata&)> declare_tables;
  // Called once at mount: wires the module's providers and registry entries.
  std::function<void(ModuleContext&)> register_hook;
  // Called once after the migrator, when the module's tables exist. A failure stops the start.
  std::function<void(ModuleContext&)> ready;
  // Called after a restore put a backup in place of the live database (and the migrator ran on
  // it), on the thread of the restore request: what the module keeps outside the database has
  // not gone back in time with it. A failure is logged; the restore stands.
  std::function<void(ModuleContext&)> restored;
  // Template and static folders, relative to the bundle directory.
  std::filesystem::path template_folder;
  std::filesystem::path static_folder;

  // Checks the prefix and tier; throws std::invalid_argument with the reason.
  void validate() const;
};

}  // namespace norvane
