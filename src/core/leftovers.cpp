#include "core/leftovers.h"

#include <string>

#include "core/base/log.h"
#include "core/paths.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Names only this program gives its temporary files; a user's own file never matches.
bool is_leftover_beside_database(const std::string& name) {
  return name.rfind(std::string(kDatabaseFile) + ".restoring", 0) == 0 ||
         (name.front() == '.' && contains(name, ".tmp-"));
}

bool is_leftover_backup(const std::string& name) {
  return (name.front() == '.' && contains(name, ".part-")) ||
         (name.rfind("norvane-", 0) == 0 && contains(name, ".part"));
}

int sweep_folder(const fs::path& folder, fs::file_time_type started,
                 bool (*matches)(const std::string&)) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !entry.is_regular_file(ec)) continue;
    if (matches && !matches(name)) continue;
    const auto written = entry.last_write_time(ec);
    if (ec || written >= started) continue;
    if (fs::remove(entry.path(), ec)) {
      logger("paths")->info("removed leftover {}", entry.path().string());
      ++removed;
    }
  }
  return removed;
}

}  // namespace

int sweep_leftovers(const fs::path& data_dir, fs::file_time_type started) {
  return sweep_folder(data_dir, started, is_leftover_beside_database) +
         sweep_folder(data_dir / "backups", started, is_leftover_backup) +
         sweep_folder(data_dir / kTemporaryFolder, started, nullptr);
}

}  // namespace norvane
