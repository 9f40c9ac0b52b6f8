#include "core/services/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/base/log.h"
#include "core/paths.h"
#include "core/private_files.h"
#include "core/services/backup_errors.h"
#include "core/services/backup_names.h"

namespace norvane::backup_archive {

namespace fs = std::filesystem;

namespace {

// Permission bits stored in (and read from) the upper half of a member's external attributes.
constexpr unsigned kPermissionMask = 0777;

// The text belongs to the handle, so it has to be copied out before zip_discard() frees that
// handle.
std::string zip_message(zip_t* archive) {
  return archive ? zip_strerror(archive) : "unknown archive error";
}

// set_aside() appends its suffix to the path's text. "/data/pdfs/" has an empty last component and
// becomes "/data/pdfs", so the suffix extends the folder's own name instead of naming an entry
// inside the folder.
fs::path without_trailing_separator(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

// A module folder may be set to one that holds the data directory. The live database and its
// journals are never opened here: closing our descriptor would drop the locks SQLite holds on
// the file for this process (and their bytes are no copy of anything; the snapshot is).
bool is_database_file(const fs::path& path) {
  const std::string name = path.filename().string();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (name == std::string(kDatabaseFile) + suffix) return true;
  }
  return false;
}

// The mode is the whole st_mode, file type bits included; reading an archive back keeps only the
// permission bits.
struct FileToArchive {
  std::string member;
  fs::path path;
  unsigned mode = 0;
};

std::vector<FileToArchive> files_of(const ModuleFolder& folder) {
  std::vector<FileToArchive> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(*folder.path, fs::directory_options::skip_permission_denied,
                                      ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || is_database_file(it->path())) continue;
    const auto relative = it->path().lexically_relative(*folder.path).generic_string();
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    // Only files that can be opened now go in; the archiver reads them when it is closed.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      logger("backup")->warn("skipping unreadable file {}", it->path().string());
      continue;
    }
    ::close(fd);
    files.push_back({folder.key + "/" + relative, it->path(), st.st_mode});
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.member < b.member; });
  return files;
}

}  // namespace

bool write(const std::vector<ModuleFolder>& folders, const fs::path& target, Fs& fs) {
  std::vector<FileToArchive> files;
  for (const auto& folder : folders) {
    if (!folder.exists()) continue;
    auto more = files_of(folder);
    files.insert(files.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  if (files.empty()) return false;

  // The temporary file sits beside the target, so the rename stays within one directory.
  // ZIP_TRUNCATE discards whatever an interrupted run left under this name.
  const fs::path part = target.string() + ".part";
  int error = 0;
  zip_t* archive = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    // A failed open gives no handle to ask for a message, so the text is built from the bare error
    // code.
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw BackupError("cannot create " + part.string() + ": " + message);
  }
  for (const auto& file : files) {
    // This only registers the file, from offset 0 to its end (-1); the bytes are read during
    // zip_close().
    zip_source_t* source = zip_source_file(archive, file.path.c_str(), 0, -1);
    if (!source) {
      logger("backup")->warn("skipping {}: {}", file.path.string(), zip_message(archive));
      continue;
    }
    const zip_int64_t index = zip_file_add(archive, file.member.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes ownership of a source only when the add succeeds, so a rejected one is
      // freed here.
      zip_source_free(source);
      logger("backup")->warn("skipping {}: {}", file.path.string(), zip_message(archive));
      continue;
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0);
    // The upper 16 bits carry the Unix mode: a 0600 file has st_mode 0100600, and archived_mode()
    // shifts it back down and masks it to 0600.
    zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(file.mode) << 16);
  }
  if (zip_close(archive) != 0) {
    const std::string message = zip_message(archive);
    // A failed zip_close() leaves the handle open, so it still has to be discarded, after its
    // message has been read.
    zip_discard(archive);
    fs.remove(part);
    throw BackupError("cannot write " + part.string() + ": " + message);
  }
  // Done before the rename, so the archive never stands under its final name with wider
  // permissions.
  make_file_private(part);  // the archive may hold certificates and their keys
  if (auto ec = fs.rename(part, target)) {
    fs.remove(part);
    throw BackupError("cannot rename " + part.string() + ": " + ec.message());
  }
  return true;
}

// Two stages: the name is first refused on its text alone, then the resolved path is compared with
// the resolved folder. The second stage catches a link inside the folder that leads elsewhere,
// which the text cannot show.
std::optional<fs::path> safe_target(const fs::path& folder, const std::string& relative) {
  std::string name = relative;
  // Backslashes count as separators, so "a\..\..\x" is seen as "a/../../x" and its ".." parts are
  // found below.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  const fs::path rel(name);
  if (rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  // Resolves links in the part that exists and accepts a remainder that does not, so neither the
  // file nor its subfolders need to be there yet.
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // Component by component, so "/data/pdfs2" is not taken to lie inside "/data/pdfs".
  auto b = base.begin();
  auto t = target.begin();
  // With base "/data/pdfs" and target "/data/pdfs/2026/a.pdf" the loop ends with t at "2026"; for
  // "." it ends with t at the end, which is refused below.
  for (; b != base.end(); ++b, ++t) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator of the base
    if (t == target.end() || *t != *b) return std::nullopt;
  }
  if (t == target.end()) return std::nullopt;  // the folder itself
  return target;
}

namespace {

// Owns a read-only handle for the length of a restore. zip_discard() closes it without writing,
// and a constructor that throws has no handle to release.
class Archive {
 public:
  explicit Archive(const fs::path& path) {
    int error = 0;
    handle_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!handle_) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, error);
      const std::string message = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw BackupError("cannot open " + path.string() + ": " + message);
    }
  }
  ~Archive() { zip_discard(handle_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  zip_t* get() const { return handle_; }

 private:
  zip_t* handle_ = nullptr;
};

// Data is read by index, not by name, so two members with the same name stay distinct.
struct Member {
  zip_uint64_t index;
  std::string name;
  std::string relative;  // the name after "<key>/"
  unsigned mode;         // archived permission bits
};

// Zero stands for "no bits recorded"; extract() and retighten() both treat it that way instead of
// as a mode without permissions.
unsigned archived_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return 0;
  return (attributes >> 16) & kPermissionMask;
}

// Members grouped by their first path component; members without a "/" and directory entries
// are left out.
std::map<std::string, std::vector<Member>> members_by_key(zip_t* archive) {
  std::map<std::string, std::vector<Member>> by_key;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    const std::string name = raw;
    if (name.empty() || name.back() == '/') continue;
    // Splits at the first slash only: "kefra.pdfs/2026/a.pdf" gives the key "kefra.pdfs" and the
    // relative path "2026/a.pdf".
    const auto slash = name.find('/');
    if (slash == std::string::npos) continue;
    by_key[name.substr(0, slash)].push_back(
        {index, name, name.substr(slash + 1), archived_mode(archive, index)});
  }
  return by_key;
}

// Expects a target already accepted by safe_target(). False means this call left no file of its
// own behind, though parent directories it created remain.
bool extract(zip_t* archive, const Member& member, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return false;
  zip_file_t* in = zip_fopen_index(archive, member.index, 0);
  if (!in) return false;
  // Created with the archived bits from the start, so a private file is never readable by
  // others, not even while it is being written.
  const mode_t create_mode = member.mode ? (0666 & member.mode) : 0666;
  // O_EXCL refuses an existing path, so a repeated member name fails instead of overwriting the
  // first file. An archived 0755 asks for 0666 & 0755 = 0644, which the umask may narrow further.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
  if (out < 0) {
    zip_fclose(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  while (ok) {
    const zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
    // A negative count is a read or decompression error, zero the normal end; both leave the loop,
    // but only the first marks the file as failed.
    if (n < 0) ok = false;
    if (n <= 0) break;
    zip_int64_t written = 0;
    while (ok && written < n) {
      // write() may accept fewer bytes than asked, so the rest is sent again from the new offset;
      // an interrupted call is simply repeated.
      const ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) ok = false;
      written += w;
    }
  }
  zip_fclose(in);
  // Some file systems report a write error only at close, so its result decides success too.
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(target.c_str());
  return ok;
}

// "<folder>.pre-restore-<stamp>", then "-1", "-2", ... until a free name takes the folder.
fs::path set_aside(const fs::path& folder, TimePoint now, Fs& fs) {
  const std::string base = folder.string() + ".pre-restore-" + backup_names::utc_stamp(now);
  for (int n = 0; n < 10000; ++n) {
    const fs::path aside = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // The rename itself tests whether the name is free, leaving no gap between a check and the
    // move. Only a "name taken" error moves on to the next number.
    const auto ec = fs.rename_noreplace(folder, aside);
    if (!ec) return aside;
    if (ec != std::errc::file_exists && ec != std::errc::directory_not_empty) {
      throw BackupError("cannot set " + folder.string() + " aside: " + ec.message());
    }
  }
  throw BackupError("cannot set " + folder.string() + " aside: no free name");
}

// Decides whether something must be set aside. A plain file at the folder's path counts as
// non-empty, since a directory could not be created over it, and so does a directory whose content
// cannot be read.
bool is_non_empty(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return false;
  if (!fs::is_directory(folder, ec)) return true;
  return !fs::is_empty(folder, ec);
}

// A restore only ever tightens permissions: each file keeps at most its archived bits, and a
// directory whose files are all private (nothing for group or others) becomes owner-only, so a
// certificate folder comes back as closed as it was while a shared PDF tree is left alone.
void retighten(const fs::path& folder, const std::vector<std::pair<fs::path, unsigned>>& written) {
#ifndef _WIN32
  std::map<fs::path, bool> all_private;  // directory -> every file under it is private
  for (const auto& [file, mode] : written) {
    struct stat st {};
    if (mode != 0 && ::stat(file.c_str(), &st) == 0) {
      ::chmod(file.c_str(), (st.st_mode & 07777) & mode);
    }
    // A file without recorded bits counts as not private, so it keeps its directories from being
    // closed.
    const bool is_private = mode != 0 && (mode & 077) == 0;
    // Each file votes on its directory and every parent up to the folder. With "private/a.key" at
    // 0600 and "b.crt" at 0644, "private" becomes owner-only while the folder itself keeps its
    // mode.
    for (fs::path dir = file.parent_path();; dir = dir.parent_path()) {
      auto [it, inserted] = all_private.emplace(dir, is_private);
      if (!inserted) it->second = it->second && is_private;
      if (dir == folder || !dir.has_parent_path() || dir == dir.parent_path()) break;
    }
  }
  for (const auto& [dir, is_private] : all_private) {
    struct stat st {};
    if (is_private && ::stat(dir.c_str(), &st) == 0) {
      ::chmod(dir.c_str(), (st.st_mode & 07777) & 0700);
    }
  }
#else
  (void)folder;
  (void)written;
#endif
}

}  // namespace

// Folders are handled one at a time in key order. An exception ends the run with earlier folders
// already restored, whereas a refused member costs only itself.
FilesRestore restore(const fs::path& archive_path, const ModuleFileRegistry& registry,
                     TimePoint now, Fs& fs) {
  std::map<std::string, ModuleFolder> folders;
  for (auto& folder : registry.collect())
    folders.emplace(folder.key, folder);

  // Opened before any folder is touched, so an unreadable archive throws with the live files
  // unchanged.
  Archive archive(archive_path);
  FilesRestore result;
  auto& skipped = result.skipped;
  for (const auto& [key, members] : members_by_key(archive.get())) {
    auto found = folders.find(key);
    if (found == folders.end() || !found->second.path) {
      skipped.push_back(key);
      continue;
    }
    const fs::path folder = without_trailing_separator(*found->second.path);
    std::optional<fs::path> aside;
    // Must precede the extraction: the members then go into an empty folder, where O_EXCL meets no
    // older files.
    if (is_non_empty(folder)) aside = set_aside(folder, now, fs);
    if (auto ec = fs.create_directories(folder)) {
      throw BackupError("cannot create " + folder.string() + ": " + ec.message());
    }
    std::vector<std::pair<fs::path, unsigned>> written;
    for (const auto& member : members) {
      const auto target = safe_target(folder, member.relative);
      if (!target) {
        logger("backup")->warn("archive member {} lies outside its folder; skipped", member.name);
        skipped.push_back(member.name);
        continue;
      }
      if (!extract(archive.get(), member, *target)) {
        logger("backup")->warn("archive member {} could not be written; skipped", member.name);
        skipped.push_back(member.name);
        continue;
      }
      written.emplace_back(*target, member.mode);
    }
    // The written paths come from safe_target() in resolved form, so the folder must be resolved
    // as well; otherwise the upward walk would miss it and go on to directories above.
    retighten(fs::weakly_canonical(folder), written);
    result.restored.push_back({key, folder, written.size(), aside});
  }
  return result;
}

}  // namespace norvane::backup_archive
