#include "modules/kefra/services/import/upload_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "core/base/log.h"
#include "modules/kefra/services/ocr/ocr_work_dir.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkPrefix = ".upload-";
constexpr const char* kPlacingMark = "placing";

struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino)};
}

// The identity a work folder's mark names: "placing-<device>-<inode>", or, in folders left by
// earlier builds, a file "placing" holding "<device>:<inode>".
std::optional<FileIdentity> read_mark(const fs::path& work_folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(work_folder, ec)) {
    const std::string name = entry.path().filename().string();
    FileIdentity id;
    char separator = 0;
    if (name == kPlacingMark) {
      std::ifstream in(entry.path());
      if (in >> id.device >> separator >> id.inode && separator == ':') return id;
    } else if (name.rfind(std::string(kPlacingMark) + "-", 0) == 0) {
      std::istringstream in(name.substr(std::string(kPlacingMark).size() + 1));
      if (in >> id.device >> separator >> id.inode && separator == '-' && in.eof()) return id;
    }
  }
  return std::nullopt;
}

// Whether a movement records this file as its PDF.
bool recorded(db::Connection& conn, const PdfStorage& storage, const fs::path& file) {
  const std::string portable = storage.to_portable(file);
  for (const auto& row : conn.query("SELECT extraction_notes FROM movements WHERE pdf_filename = ?",
                                    {file.filename().string()})) {
    const auto notes = nlohmann::json::parse(row.text("extraction_notes"), nullptr, false);
    if (!notes.is_object()) continue;
    const auto path = notes.find("storage_path");
    if (path != notes.end() && path->is_string() && path->get<std::string>() == portable) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::error_code mark_placing(const fs::path& work_file) {
  const auto id = identity_of(work_file);
  if (!id) return std::make_error_code(std::errc::no_such_file_or_directory);
  const fs::path mark =
      work_file.parent_path() / (std::string(kPlacingMark) + "-" + std::to_string(id->device) +
                                 "-" + std::to_string(id->inode));
  // An empty file whose name says it all: creating it changes only the folder, as the move
  // that follows does, so no flush is needed for a hard stop, and a journaling file system
  // records the two in order.
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  ::close(fd);
  return {};
}

UploadRecovery recover_interrupted_uploads(db::Database& db, const PdfStorage& storage, Fs& fs) {
  UploadRecovery result;
  result.ocr_work_folders = sweep_ocr_work_dirs(ocr_work_parent(storage.data_dir()), fs);
  const auto [root, missing] = storage.folder_status();
  std::error_code ec;
  if (missing || !fs::is_directory(root, ec)) return result;

  std::vector<fs::path> work_folders;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::end(it); it.increment(ec)) {
    if (it->path().filename().string().rfind(kWorkPrefix, 0) != 0) continue;
    it.disable_recursion_pending();
    if (it->is_directory(ec)) work_folders.push_back(it->path());
  }

  auto conn = db.lease();
  const bool has_movements = conn->has_table("movements");
  for (const auto& folder : work_folders) {
    if (const auto mark = read_mark(folder); mark && has_movements) {
      for (const auto& entry : fs::directory_iterator(folder.parent_path(), ec)) {
        if (identity_of(entry.path()) != mark) continue;
        if (recorded(*conn, storage, entry.path())) break;
        if (const auto removed = fs.remove(entry.path())) {
          logger("kefra")->warn("could not remove {} left by an interrupted import: {}",
                                entry.path().string(), removed.message());
        } else {
          logger("kefra")->info("removed {}: its import was interrupted before it was saved",
                                entry.path().string());
          ++result.orphans_removed;
        }
        break;
      }
    }
    if (const auto removed = fs.remove_all(folder)) {
      logger("kefra")->warn("could not remove the work folder {}: {}", folder.string(),
                            removed.message());
    } else {
      ++result.work_folders;
    }
  }
  return result;
}

}  // namespace norvane::kefra
