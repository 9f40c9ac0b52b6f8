#pragma once

#include <filesystem>

namespace norvane {

// Removes the temporary files a crash or a hard stop can leave in the data directory: a
// restore's copy beside the database, half-written snapshots and archives in the backups folder,
// atomic-write temporaries and everything in the temporary folder. Only files older than
// `started` are touched, so nothing another part of this process has just begun is removed.
// Returns the number of files removed.
int sweep_leftovers(const std::filesystem::path& data_dir, std::filesystem::file_time_type started);

}  // namespace norvane
