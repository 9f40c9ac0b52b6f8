#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/capabilities.h"

namespace norvane {

// One global-search hit.
struct SearchResult {
  std::string type;    // "contact", "movement"
  std::string module;  // module id
  std::variant<long long, std::string> id;
  std::string title;
  std::string subtitle;
  std::string url;
  nlohmann::ordered_json to_json() const;
};

// Every mounted module contributes hits; all answers are wanted at once.
class SearchRegistry : public Capability {
 public:
  using Handler = std::function<std::vector<SearchResult>(const std::string& query, int limit)>;
  void register_handler(const std::string& module_id, Handler handler);
  // {"query", "total", then one list per module in registration order}. A failing handler is
  // logged and contributes an empty list.
  nlohmann::ordered_json search_all(const std::string& query, int limit = 20) const;

 private:
  std::vector<std::pair<std::string, Handler>> handlers_;
};

// The shared contains-filter of the searches: a condition that any of the columns (identifiers
// of our own schema, quoted here) contains the query. Case is ignored through one Unicode case
// folding, the SQL function fold_case of both engines, applied to the column and to the bound
// pattern alike; accents stay distinct ("nomina" does not find "Nómina"). The query's own "%",
// "_" and "\" are matched as themselves. Each column takes one bound parameter, in order.
struct LikeFilter {
  std::string sql;
  std::vector<std::string> params;
};
LikeFilter contains_filter(std::string_view query, const std::vector<std::string>& columns);
// The LIKE pattern (escape character "\") that finds the text anywhere.
std::string contains_pattern(std::string_view text);

struct Reminder {
  std::string label;
  std::string url;
  std::string kind;
  std::string due_reason;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  nlohmann::ordered_json to_json() const;
};

class NotificationRegistry : public Capability {
 public:
  using Handler = std::function<std::vector<Reminder>()>;
  void register_handler(const std::string& module_id, Handler handler);
  nlohmann::ordered_json collect() const;

 private:
  std::vector<std::pair<std::string, Handler>> handlers_;
};

// One folder a module owns; its path is looked up each time, since the user may move it.
struct ModuleFolder {
  std::string module_id;
  std::string key;
  std::string label;
  std::optional<std::filesystem::path> path;

  bool exists() const;
  unsigned long long size_bytes() const;
  unsigned long long file_count() const;
};

class ModuleFileRegistry {
 public:
  using Resolver = std::function<std::optional<std::filesystem::path>()>;
  void register_folder(const std::string& key, const std::string& module_id,
                       const std::string& label, Resolver resolver);
  std::vector<ModuleFolder> collect() const;
  std::vector<ModuleFolder> existing() const;
  std::optional<ModuleFolder> by_key(const std::string& key) const;
  unsigned long long total_size_bytes() const;

 private:
  struct Entry {
    std::string module_id;
    std::string label;
    Resolver resolver;
  };
  ModuleFolder resolve(const std::string& key, const Entry& entry) const;
  std::map<std::string, Entry> entries_;
};

}  // namespace norvane
