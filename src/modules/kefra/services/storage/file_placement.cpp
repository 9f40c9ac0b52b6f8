#include "modules/kefra/services/storage/file_placement.h"

#include <random>

#include "core/base/log.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

// Enough for any real folder; a bound so that a file system that answers "exists" to every
// name cannot keep us looping.
constexpr int kMaxAlternatives = 10000;

// Claims the first free name of the sequence for `from` by no-replace renames.
Placement claim_name(Fs& fs, const fs::path& from, const fs::path& wanted) {
  for (int n = 1; n <= kMaxAlternatives; ++n) {
    const fs::path candidate = n == 1 ? wanted : numbered_alternative(wanted, n);
    const std::error_code ec = fs.rename_noreplace(from, candidate);
    if (!ec) return {candidate, {}};
    if (ec != std::errc::file_exists) return {{}, ec};
  }
  return {{}, std::make_error_code(std::errc::file_exists)};
}

fs::path temporary_beside(const fs::path& wanted) {
  std::random_device random;
  return wanted.parent_path() /
         ("." + wanted.filename().string() + ".placing-" + std::to_string(random()));
}

}  // namespace

fs::path numbered_alternative(const fs::path& path, int n) {
  return path.parent_path() /
         (path.stem().string() + " (" + std::to_string(n) + ")" + path.extension().string());
}

Placement place_file(Fs& fs, const fs::path& source, const fs::path& wanted) {
  if (auto ec = fs.create_directories(wanted.parent_path())) return {{}, ec};
  Placement placed = claim_name(fs, source, wanted);
  if (placed.error != std::errc::cross_device_link) return placed;

  const fs::path copy = temporary_beside(wanted);
  if (auto ec = fs.copy_file(source, copy)) {
    fs.remove(copy);
    return {{}, ec};
  }
  placed = claim_name(fs, copy, wanted);
  if (placed.error) {
    fs.remove(copy);
    return placed;
  }
  if (auto ec = fs.remove(source)) {
    // A move that leaves the source behind is not done: the caller would go on believing the
    // file left, and two copies would live on. The source still holds every byte, so the copy
    // goes and the move fails as a whole.
    if (auto undone = fs.remove(placed.path)) {
      logger("kefra.storage")
          ->error("could not remove {} or its copy {}: the file is in both places", source.string(),
                  placed.path.string());
    }
    return {{}, ec};
  }
  return placed;
}

}  // namespace norvane::kefra
