#include "core/services/db_encryption.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace norvane::db_encryption {

namespace {

std::mutex lookup_mutex;
std::function<std::optional<std::string>()> stored_key_lookup;

}  // namespace

bool is_encrypted(const std::filesystem::path& path) {
  // Read through SQLite's own file layer rather than with an open() of ours: this runs while
  // the pool holds the file open, and on POSIX closing any descriptor of a file drops every
  // lock the process holds on it. Another SQLite client would then take itself for the last
  // one, checkpoint and delete the live write-ahead log under our feet. SQLite keeps the
  // descriptor of a file that the process still holds locks on open until those are released.
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (!vfs) return false;
  std::vector<std::byte> storage(static_cast<size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  // A file layer expects its file names to end in two zero bytes (URI parameters may follow).
  std::string name = path.string();
  name.push_back('\0');
  int flags = 0;
  const int opened =
      vfs->xOpen(vfs, name.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
  bool encrypted = false;
  sqlite3_int64 size = 0;
  if (opened == SQLITE_OK && file->pMethods->xFileSize(file, &size) == SQLITE_OK && size > 0) {
    static const char kHeader[16] = "SQLite format 3";  // 15 letters and the zero byte
    char header[16] = {};
    if (size < static_cast<sqlite3_int64>(sizeof header)) {
      encrypted = true;  // too short to hold the header
    } else if (file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK) {
      encrypted = std::memcmp(header, kHeader, sizeof header) != 0;
    }
  }
  // Set even by a failed open, and then to be closed too.
  if (file->pMethods) file->pMethods->xClose(file);
  return encrypted;
}

std::string normalise_key(const std::string& text) {
  std::string key;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '-') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The length is tested after stripping: 8 groups of 8 joined by hyphens are 71 characters, of
  // which 64 remain.
  bool hex = key.size() == 64;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) hex = false;
  }
  if (!hex) throw InvalidKey("A NORVANE recovery key is 64 hexadecimal characters.");
  return key;
}

std::optional<std::string> get_key() {
  if (const char* override_key = std::getenv("NORVANE_DB_KEY"); override_key && *override_key) {
    try {
      return normalise_key(override_key);
    } catch (const InvalidKey&) {
      // A malformed override is an error and does not fall back to the stored key.
      throw InvalidKey(
          "NORVANE_DB_KEY is set but is not a valid recovery key (64 hexadecimal characters).");
    }
  }
  // The lookup runs with the mutex held, so it must not call set_stored_key_lookup: one thread
  // cannot lock a std::mutex twice.
  std::lock_guard lock(lookup_mutex);
  if (!stored_key_lookup) return std::nullopt;
  return stored_key_lookup();
}

void set_stored_key_lookup(std::function<std::optional<std::string>()> lookup) {
  std::lock_guard lock(lookup_mutex);
  stored_key_lookup = std::move(lookup);
}

std::unique_ptr<db::SqliteConnection> connect(const std::filesystem::path& path,
                                              std::optional<std::string> key, bool read_only) {
  db::SqliteOptions options;
  options.read_only = read_only;
  options.create = !read_only;
  if (is_encrypted(path)) {
    if (!key) key = get_key();
    if (!key) throw InvalidKey("A NORVANE recovery key is 64 hexadecimal characters.");
    options.key = normalise_key(*key);
  }
  return std::make_unique<db::SqliteConnection>(path, options);
}

}  // namespace norvane::db_encryption
