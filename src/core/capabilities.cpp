#include "core/capabilities.h"

#include "core/base/log.h"

namespace norvane {

void CapabilityRegistry::provide(const std::string& name,
                                 std::shared_ptr<Capability> implementation) {
  if (providers_.count(name)) {
    logger("capabilities")->warn("capability '{}' re-provided; replacing previous provider", name);
  }
  providers_[name] = std::move(implementation);
}

void CapabilityRegistry::fallback(const std::string& name,
                                  std::shared_ptr<Capability> implementation) {
  fallbacks_[name] = std::move(implementation);
}

void CapabilityRegistry::declare_consumer(const std::string& name, const std::string& module_id) {
  for (auto& [consumed, ids] : consumers_) {
    if (consumed == name) {
      ids.push_back(module_id);
      return;
    }
  }
  consumers_.push_back({name, {module_id}});
}

bool CapabilityRegistry::has(const std::string& name) const {
  return providers_.count(name) > 0 || fallbacks_.count(name) > 0;
}

std::string CapabilityRegistry::consumers_of(const std::string& name) const {
  for (const auto& [consumed, ids] : consumers_) {
    if (consumed != name || ids.empty()) continue;
    std::string joined;
    for (const auto& id : ids)
      joined += (joined.empty() ? "" : ", ") + id;
    return joined;
  }
  return "unknown";
}

std::shared_ptr<Capability> CapabilityRegistry::get(const std::string& name) const {
  if (auto it = providers_.find(name); it != providers_.end()) return it->second;
  if (auto it = fallbacks_.find(name); it != fallbacks_.end()) return it->second;
  throw CapabilityError("capability '" + name + "' has no provider and no fallback (consumed by: " +
                        consumers_of(name) + ")");
}

void CapabilityRegistry::resolve() {
  auto log = logger("capabilities");
  std::string missing;
  for (const auto& [name, ids] : consumers_) {
    const char* source = providers_.count(name)   ? "provider"
                         : fallbacks_.count(name) ? "fallback"
                                                  : nullptr;
    if (source) {
      log->info("capability '{}' -> {} (consumers: {})", name, source, consumers_of(name));
    } else {
      missing += (missing.empty() ? "" : "; ") + name + " (needed by " + consumers_of(name) + ")";
    }
  }
  if (!missing.empty()) throw CapabilityError("unresolved capabilities: " + missing);
  resolved_ = true;
}

}  // namespace norvane
