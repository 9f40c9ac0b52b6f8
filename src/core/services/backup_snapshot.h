#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvane::backup_snapshot {

// Writes a consistent copy of the source database into `destination` with SQLite's online
// backup, which is safe while other connections read and write and includes what is still in
// the write-ahead log. An encrypted source is opened with `key` (else the stored key) and the
// copy is a new database encrypted under that same key; a plaintext source gives a plaintext
// copy. The copy is written beside the destination and renamed over it once whole and synced,
// so on failure the destination is untouched and the failure is thrown.
void copy_database(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::optional<std::string>& key);

// True when the file opens (encryption-aware, read-only) and holds every core table.
bool has_core_tables(const std::filesystem::path& path, const std::optional<std::string>& key);

inline constexpr const char* kCoreTables[] = {"contacts", "company_settings", "app_settings",
                                              "documents"};

}  // namespace norvane::backup_snapshot
