/*
 * Tells encrypted database files from plain ones and opens either kind. connect inspects the file,
 * asks get_key only when the file is encrypted and the caller gave no key, and normalises the key
 * it ends up with. The stored-key lookup is shared state behind a mutex and must be installed
 * before the first open that depends on it.
 */
#include "core/services/db_encryption.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace norvane::db_encryption {

namespace {

std::mutex lookup_mutex;
std::function<std::optional<std::string>()> stored_key_lookup;

}  // namespace

bool is_encrypted(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char header[16] = {};
  in.read(header, sizeof header);
  const auto got = in.gcount();
  // An empty file is plaintext, but one of 1 to 15 bytes is too short for the header and counts as
  // encrypted.
  if (got == 0) return false;
  static const char kHeader[16] = "SQLite format 3";  // 15 letters and the zero byte
  return got < 16 || std::memcmp(header, kHeader, 16) != 0;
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
