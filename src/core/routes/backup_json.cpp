#include "core/routes/backup_json.h"

namespace norvane {

void to_json(nlohmann::ordered_json& json, const BackupInfo& info) {
  json = nlohmann::ordered_json::object();
  json["filename"] = info.filename;
  json["size"] = info.size;
  json["created_at"] =
      info.created_at ? nlohmann::ordered_json(iso_utc(*info.created_at)) : nullptr;
  json["has_files"] = info.has_files;
  if (info.has_files) json["files_size"] = info.files_size;
}

void to_json(nlohmann::ordered_json& json, const RestoreResult& result) {
  json = nlohmann::ordered_json::object();
  json["restored"] = result.restored;
  json["safety_backup"] = result.safety_backup;
  if (result.files) json["files"] = *result.files;
}

namespace backup_archive {

void to_json(nlohmann::ordered_json& json, const FilesRestore& files) {
  json = nlohmann::ordered_json::object();
  json["restored"] = nlohmann::ordered_json::array();
  for (const auto& folder : files.restored) {
    nlohmann::ordered_json entry;
    entry["key"] = folder.key;
    entry["path"] = folder.path.string();
    entry["files"] = folder.files;
    entry["previous_kept_at"] = folder.previous_kept_at
                                    ? nlohmann::ordered_json(folder.previous_kept_at->string())
                                    : nullptr;
    json["restored"].push_back(std::move(entry));
  }
  json["skipped"] = files.skipped;
  if (files.error) json["error"] = *files.error;
}

}  // namespace backup_archive

}  // namespace norvane
