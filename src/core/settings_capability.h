#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/capabilities.h"
#include "core/settings.h"

namespace norvane {

// The `settings` capability: AppSetting and CompanySettings for modules.
class CoreSettings : public Capability {
 public:
  CoreSettings(std::shared_ptr<db::Database> db, const Clock& clock)
      : db_(std::move(db)), clock_(clock) {}
  std::optional<std::string> get(const std::string& key,
                                 std::optional<std::string> fallback = std::nullopt) const {
    return AppSetting::get(*db_, key, std::move(fallback));
  }
  void set(const std::string& key, std::optional<std::string> value) const {
    AppSetting::set(*db_, key, std::move(value));
  }
  bool get_bool(const std::string& key, bool fallback = false) const {
    return AppSetting::get_bool(*db_, key, fallback);
  }
  long long get_int(const std::string& key, long long fallback = 0) const {
    return AppSetting::get_int(*db_, key, fallback);
  }
  CompanySettings company() const { return CompanySettings::get(*db_, clock_); }

 private:
  std::shared_ptr<db::Database> db_;
  const Clock& clock_;
};

}  // namespace norvane
