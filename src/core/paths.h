#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/fs.h"

namespace norvane {

inline constexpr const char* kAppName = "NORVANE";
inline constexpr const char* kDatabaseFile = "norvane.db";
// Inside the data directory: short-lived copies (a database download on its way out). Private
// like the rest of the data, and emptied of what a crash left behind at start.
inline constexpr const char* kTemporaryFolder = "tmp";

enum class OsKind { linux_like, windows, macos };

// The folders the data directory is derived from, read from the environment in production and
// injected by tests (which is how the Windows adoption is tested on Linux).
struct FolderRoots {
  OsKind os = OsKind::linux_like;
  std::filesystem::path home;
  std::string override_dir;  // NORVANE_DATA_DIR
  std::string xdg_data_home;
  std::string local_app_data;  // LOCALAPPDATA
  std::string app_data;        // APPDATA (the roaming folder of earlier builds)

  static FolderRoots from_environment();
};

// Resolves the product data directory; performs the one-time adoption of the legacy roaming
// folder on Windows, at most once per resolver.
class DataDirResolver {
 public:
  explicit DataDirResolver(FolderRoots roots, Fs& fs = Fs::real());
  std::filesystem::path resolve();
  bool adoption_attempted() const { return adoption_attempted_; }

 private:
  std::filesystem::path platform_location() const;
  void adopt_roaming_folder(const std::filesystem::path& local);

  FolderRoots roots_;
  Fs& fs_;
  bool adoption_attempted_ = false;
  std::optional<std::filesystem::path> legacy_fallback_;
};

// The process-wide data directory (created when resolved).
std::filesystem::path data_dir();
// Forgets the process-wide resolution (tests that change NORVANE_DATA_DIR).
void reset_data_dir_for_tests();

std::filesystem::path database_path();

}  // namespace norvane
