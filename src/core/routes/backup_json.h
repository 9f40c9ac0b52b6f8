#pragma once

#include <nlohmann/json.hpp>

#include "core/services/backup.h"

// How backups and restores read in the API's answers. Found by argument-dependent lookup, so
// `nlohmann::ordered_json json = info;` works.
namespace norvane {

void to_json(nlohmann::ordered_json& json, const BackupInfo& info);
void to_json(nlohmann::ordered_json& json, const RestoreResult& result);

namespace backup_archive {
void to_json(nlohmann::ordered_json& json, const FilesRestore& files);
}

}  // namespace norvane
