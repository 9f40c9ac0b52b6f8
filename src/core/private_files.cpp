#include "core/private_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/base/log.h"
#include "core/paths.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

void set_mode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0 && errno != ENOENT) {
    logger("paths")->warn("could not make {} private: {}", path.string(), std::strerror(errno));
  }
}

}  // namespace

void make_directory_private(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  set_mode(dir, 0700);
}

void make_file_private(const fs::path& file) {
  set_mode(file, 0600);
}

void tighten_data_directory(const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec)) return;
  set_mode(data_dir, 0700);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    make_file_private(data_dir / (std::string(kDatabaseFile) + suffix));
  }
  const fs::path backups = data_dir / "backups";
  if (!fs::is_directory(backups, ec)) return;
  set_mode(backups, 0700);
  for (const auto& entry : fs::directory_iterator(backups, ec)) {
    if (entry.is_regular_file(ec)) make_file_private(entry.path());
  }
}

}  // namespace norvane
