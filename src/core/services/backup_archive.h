#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/registries.h"
#include "core/time.h"

namespace norvane::backup_archive {

// Writes the companion ZIP of the given module folders: one deflated member per file,
// "<folder key>/<relative path>", in sorted path order, keeping each file's permission bits in
// the external attributes. It is written under "<target>.part" and renamed into place when
// complete. A file that cannot be read is skipped. Returns false (and writes nothing) when
// there is no file at all, so that no empty archive suggests files were captured.
bool write(const std::vector<ModuleFolder>& folders, const std::filesystem::path& target,
           Fs& fs = Fs::real());

// Where a member's path (relative to its folder) may be written, or nothing when it would land
// outside the folder: empty, absolute, drive-letter or ".." names are refused.
std::optional<std::filesystem::path> safe_target(const std::filesystem::path& folder,
                                                 const std::string& relative);

struct RestoredFolder {
  std::string key;
  std::filesystem::path path;
  size_t files = 0;
  std::optional<std::filesystem::path> previous_kept_at;  // where its former content now lies
};

struct FilesRestore {
  std::vector<RestoredFolder> restored;
  std::vector<std::string> skipped;  // folder keys nobody registers, and unwritable members
  std::optional<std::string> error;  // set when the database came back but the files did not
};

// Puts the archive's members back into the registered folders. A non-empty folder is first
// renamed aside to "<folder>.pre-restore-<UTC YYYYMMDD-HHMMSS>[-n]", never deleted.
FilesRestore restore(const std::filesystem::path& archive, const ModuleFileRegistry& registry,
                     TimePoint now, Fs& fs = Fs::real());

}  // namespace norvane::backup_archive
