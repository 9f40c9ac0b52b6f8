#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvane {

// Base of every capability implementation; consumers cast to the interface they expect.
class Capability {
 public:
  virtual ~Capability() = default;
};

// A capability with neither provider nor fallback: a kind of key-lookup failure.
class CapabilityError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Everything that crosses a module boundary goes through here: one implementation per name,
// with core's fallbacks for names that have a sensible default. Written only while the
// application is built; read-only afterwards.
class CapabilityRegistry {
 public:
  void provide(const std::string& name, std::shared_ptr<Capability> implementation);
  void fallback(const std::string& name, std::shared_ptr<Capability> implementation);
  void declare_consumer(const std::string& name, const std::string& module_id);

  bool has(const std::string& name) const;
  std::shared_ptr<Capability> get(const std::string& name) const;
  // get() cast to the expected interface; a provider of another type is a programming error.
  template <typename T>
  std::shared_ptr<T> get_as(const std::string& name) const {
    auto cast = std::dynamic_pointer_cast<T>(get(name));
    if (!cast) throw CapabilityError("capability '" + name + "' has an unexpected type");
    return cast;
  }

  // Checks that every consumed capability has a provider or a fallback.
  void resolve();
  bool resolved() const { return resolved_; }

 private:
  std::string consumers_of(const std::string& name) const;

  std::map<std::string, std::shared_ptr<Capability>> providers_;
  std::map<std::string, std::shared_ptr<Capability>> fallbacks_;
  std::vector<std::pair<std::string, std::vector<std::string>>> consumers_;  // first-declared order
  bool resolved_ = false;
};

}  // namespace norvane
