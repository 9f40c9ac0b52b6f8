#include "core/registries.h"

#include "core/base/log.h"
#include "core/db/case_fold.h"
#include "core/db/connection.h"

namespace norvane {

namespace fs = std::filesystem;

nlohmann::ordered_json SearchResult::to_json() const {
  nlohmann::ordered_json j;
  j["type"] = type;
  j["module"] = module;
  if (auto* n = std::get_if<long long>(&id)) {
    j["id"] = *n;
  } else {
    j["id"] = std::get<std::string>(id);
  }
  j["title"] = title;
  j["subtitle"] = subtitle;
  j["url"] = url;
  return j;
}

void SearchRegistry::register_handler(const std::string& module_id, Handler handler) {
  for (auto& [id, existing] : handlers_) {
    if (id == module_id) {
      existing = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(module_id, std::move(handler));
}

nlohmann::ordered_json SearchRegistry::search_all(const std::string& query, int limit) const {
  nlohmann::ordered_json out;
  out["query"] = query;
  out["total"] = 0;
  size_t total = 0;
  for (const auto& [module_id, handler] : handlers_) {
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    try {
      for (const auto& result : handler(query, limit))
        hits.push_back(result.to_json());
    } catch (const std::exception& e) {
      logger("search")->error("search handler '{}' raised: {}", module_id, e.what());
      hits = nlohmann::ordered_json::array();
    }
    total += hits.size();
    out[module_id] = std::move(hits);
  }
  out["total"] = total;
  return out;
}

std::string contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

LikeFilter contains_filter(std::string_view query, const std::vector<std::string>& columns) {
  LikeFilter filter;
  const std::string fold = db::kFoldCaseFunction;
  for (const auto& column : columns) {
    if (!filter.sql.empty()) filter.sql += " OR ";
    filter.sql += fold + "(" + db::quote_identifier(column) + ") LIKE " + fold + "(?) ESCAPE '\\'";
    filter.params.push_back(contains_pattern(query));
  }
  filter.sql = "(" + (filter.sql.empty() ? std::string("1 = 0") : filter.sql) + ")";
  return filter;
}

nlohmann::ordered_json Reminder::to_json() const {
  nlohmann::ordered_json j;
  j["label"] = label;
  j["url"] = url;
  j["kind"] = kind;
  j["due_reason"] = due_reason;
  for (auto it = extra.begin(); it != extra.end(); ++it)
    j[it.key()] = it.value();
  return j;
}

void NotificationRegistry::register_handler(const std::string& module_id, Handler handler) {
  for (auto& [id, existing] : handlers_) {
    if (id == module_id) {
      existing = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(module_id, std::move(handler));
}

nlohmann::ordered_json NotificationRegistry::collect() const {
  nlohmann::ordered_json out;
  out["total"] = 0;
  size_t total = 0;
  for (const auto& [module_id, handler] : handlers_) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    try {
      for (const auto& reminder : handler())
        items.push_back(reminder.to_json());
    } catch (const std::exception& e) {
      logger("notifications")->error("notifications handler '{}' raised: {}", module_id, e.what());
      items = nlohmann::ordered_json::array();
    }
    total += items.size();
    out[module_id] = std::move(items);
  }
  out["total"] = total;
  return out;
}

bool ModuleFolder::exists() const {
  std::error_code ec;
  return path && fs::is_directory(*path, ec);
}

namespace {

template <typename Visit>
void walk_files(const std::optional<fs::path>& root, Visit visit) {
  std::error_code ec;
  if (!root || !fs::is_directory(*root, ec)) return;
  fs::recursive_directory_iterator it(*root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) visit(*it);
  }
}

}  // namespace

unsigned long long ModuleFolder::size_bytes() const {
  unsigned long long total = 0;
  walk_files(path, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    auto size = entry.file_size(ec);
    if (!ec) total += size;
  });
  return total;
}

unsigned long long ModuleFolder::file_count() const {
  unsigned long long count = 0;
  walk_files(path, [&](const fs::directory_entry&) { ++count; });
  return count;
}

void ModuleFileRegistry::register_folder(const std::string& key, const std::string& module_id,
                                         const std::string& label, Resolver resolver) {
  entries_[key] = Entry{module_id, label, std::move(resolver)};
}

ModuleFolder ModuleFileRegistry::resolve(const std::string& key, const Entry& entry) const {
  ModuleFolder folder{entry.module_id, key, entry.label, std::nullopt};
  try {
    auto path = entry.resolver ? entry.resolver() : std::nullopt;
    if (path && !path->empty()) folder.path = *path;
  } catch (const std::exception& e) {
    logger("module_files")->error("module-folder resolver '{}' raised: {}", key, e.what());
  }
  return folder;
}

std::vector<ModuleFolder> ModuleFileRegistry::collect() const {
  std::vector<ModuleFolder> out;
  for (const auto& [key, entry] : entries_)
    out.push_back(resolve(key, entry));
  return out;
}

std::vector<ModuleFolder> ModuleFileRegistry::existing() const {
  std::vector<ModuleFolder> out;
  for (auto& folder : collect()) {
    if (folder.exists()) out.push_back(std::move(folder));
  }
  return out;
}

std::optional<ModuleFolder> ModuleFileRegistry::by_key(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return resolve(key, it->second);
}

unsigned long long ModuleFileRegistry::total_size_bytes() const {
  unsigned long long total = 0;
  for (const auto& folder : existing())
    total += folder.size_bytes();
  return total;
}

}  // namespace norvane
