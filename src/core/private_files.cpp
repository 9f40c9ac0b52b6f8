#include "core/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

void write_private_file(const fs::path& file, const std::string& content) {
  std::string temporary = file.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600 whatever the umask
  if (fd < 0) {
    throw std::runtime_error("could not write " + file.string() + ": " + std::strerror(errno));
  }
  const char* data = content.data();
  size_t left = content.size();
  bool written = true;
  while (left > 0 && written) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  const int error = written ? 0 : errno;
  written = written && ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const int reason = error ? error : errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("could not write " + file.string() + ": " + std::strerror(reason));
  }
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
