#include "core/paths.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/base/log.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

bool is_empty_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && fs::is_empty(p, ec);
}

}  // namespace

FolderRoots FolderRoots::from_environment() {
  FolderRoots roots;
#if defined(_WIN32)
  roots.os = OsKind::windows;
#elif defined(__APPLE__)
  roots.os = OsKind::macos;
#else
  roots.os = OsKind::linux_like;
#endif
  roots.home = env("HOME").empty() ? fs::path(env("USERPROFILE")) : fs::path(env("HOME"));
  roots.override_dir = env("NORVANE_DATA_DIR");
  roots.xdg_data_home = env("XDG_DATA_HOME");
  roots.local_app_data = env("LOCALAPPDATA");
  roots.app_data = env("APPDATA");
  return roots;
}

DataDirResolver::DataDirResolver(FolderRoots roots, Fs& fs) : roots_(std::move(roots)), fs_(fs) {}

fs::path DataDirResolver::platform_location() const {
  switch (roots_.os) {
    case OsKind::windows: {
      fs::path base = roots_.local_app_data.empty() ? roots_.home / "AppData" / "Local"
                                                    : fs::path(roots_.local_app_data);
      return base / kAppName;
    }
    case OsKind::macos:
      return roots_.home / "Library" / "Application Support" / kAppName;
    case OsKind::linux_like:
    default: {
      fs::path base = roots_.xdg_data_home.empty() ? roots_.home / ".local" / "share"
                                                   : fs::path(roots_.xdg_data_home);
      return base / kAppName;
    }
  }
}

fs::path DataDirResolver::resolve() {
  if (legacy_fallback_) return *legacy_fallback_;
  const bool overridden = !roots_.override_dir.empty();
  const fs::path location = overridden ? fs::path(roots_.override_dir) : platform_location();
  fs_.create_directories(location);
  if (!overridden && roots_.os == OsKind::windows && !adoption_attempted_) {
    adoption_attempted_ = true;
    adopt_roaming_folder(location);
    if (legacy_fallback_) return *legacy_fallback_;
    fs_.create_directories(location);
  }
  return location;
}

// Earlier builds kept the data in the roaming profile, which a domain logon copies to a server;
// copying a live SQLite database corrupts it. Move it once to the local folder, all or nothing.
void DataDirResolver::adopt_roaming_folder(const fs::path& local) {
  auto log = logger("paths");
  const fs::path old =
      (roots_.app_data.empty() ? roots_.home : fs::path(roots_.app_data)) / kAppName;
  std::error_code ec;
  if (same_path(old, local) || !fs::exists(old / kDatabaseFile, ec)) return;
  if (fs::exists(local / kDatabaseFile, ec)) {
    log->warn(
        "Both {} and {} hold a database; using the local one and leaving the roaming copy "
        "untouched.",
        local.string(), old.string());
    return;
  }

  std::optional<fs::path> aside;
  if (fs::exists(local, ec)) {
    if (is_empty_dir(local)) {
      fs_.remove(local);
    } else {
      fs::path candidate = local.string() + ".pre-adopt";
      for (int n = 2; fs::exists(candidate, ec); ++n) {
        candidate = local.string() + ".pre-adopt" + std::to_string(n);
      }
      if (auto err = fs_.rename(local, candidate)) {
        log->error(
            "Could not move the data directory from {} to {} — {}. Continuing with the old "
            "folder; will retry on the next start.",
            old.string(), local.string(), err.message());
        legacy_fallback_ = old;
        return;
      }
      aside = candidate;
    }
  }

  if (auto err = fs_.rename(old, local)) {
    log->error(
        "Could not move the data directory from {} to {} — {}. Continuing with the old "
        "folder; will retry on the next start.",
        old.string(), local.string(), err.message());
    if (fs::exists(old / kDatabaseFile, ec)) {
      if (fs::exists(local / kDatabaseFile, ec)) {
        fs_.rename(local, local.string() + ".failed-adopt");
      }
      if (aside && !fs::exists(local, ec)) fs_.rename(*aside, local);
      legacy_fallback_ = old;
    }
    return;
  }
  log->info("Moved the data directory from {} to {}", old.string(), local.string());

  if (!aside) return;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(*aside, ec))
    entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    const fs::path target = local / entry.filename();
    if (fs::exists(target, ec)) {
      log->warn("Not moving {}: {} already exists", entry.string(), target.string());
      continue;
    }
    if (auto err = fs_.rename_noreplace(entry, target)) {
      log->warn("Could not move {} into {} — {}", entry.string(), local.string(), err.message());
    }
  }
  if (is_empty_dir(*aside)) fs_.remove(*aside);
}

namespace {
std::mutex data_dir_mutex;
std::optional<DataDirResolver> process_resolver;
}  // namespace

fs::path data_dir() {
  std::lock_guard lock(data_dir_mutex);
  if (!process_resolver) process_resolver.emplace(FolderRoots::from_environment());
  return process_resolver->resolve();
}

void reset_data_dir_for_tests() {
  std::lock_guard lock(data_dir_mutex);
  process_resolver.reset();
}

fs::path database_path() {
  return data_dir() / kDatabaseFile;
}

}  // namespace norvane
