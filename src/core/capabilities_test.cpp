#include "core/capabilities.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/module_spec.h"

namespace norvane {
namespace {

struct Named : Capability {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

std::string name_of(const CapabilityRegistry& r, const std::string& cap) {
  return r.get_as<Named>(cap)->name;
}

TEST(CapabilityRegistry, ProviderBeatsFallbackAndTheLastProviderWins) {
  CapabilityRegistry registry;
  registry.fallback("numbering", std::make_shared<Named>("core"));
  EXPECT_EQ(name_of(registry, "numbering"), "core");
  LogCapture log;
  registry.provide("numbering", std::make_shared<Named>("first"));
  registry.provide("numbering", std::make_shared<Named>("second"));
  EXPECT_EQ(name_of(registry, "numbering"), "second");
  EXPECT_EQ(log.count("re-provided"), 1);
}

TEST(CapabilityRegistry, MissingCapabilitiesNameTheirConsumers) {
  CapabilityRegistry registry;
  try {
    registry.get("x");
    FAIL();
  } catch (const CapabilityError& e) {
    EXPECT_STREQ(e.what(), "capability 'x' has no provider and no fallback (consumed by: unknown)");
  }
  registry.declare_consumer("hours", "kefra");
  registry.declare_consumer("hours", "pravel");
  registry.declare_consumer("ocr", "kefra");
  registry.provide("ocr", std::make_shared<Named>("tesseract"));
  try {
    registry.resolve();
    FAIL();
  } catch (const CapabilityError& e) {
    EXPECT_STREQ(e.what(), "unresolved capabilities: hours (needed by kefra, pravel)");
  }
  EXPECT_FALSE(registry.resolved());
  registry.fallback("hours", std::make_shared<Named>("none"));
  registry.resolve();
  EXPECT_TRUE(registry.resolved());
}

TEST(ModuleSpec, ConstructionChecks) {
  ModuleSpec spec;
  spec.id = "kefra";
  spec.build_tier = "light";
  spec.url_prefix = "kefra";
  EXPECT_THROW(
      {
        try {
          spec.validate();
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "kefra: url_prefix must start with '/' (got 'kefra')");
          throw;
        }
      },
      std::invalid_argument);
  spec.url_prefix = "/kefra";
  spec.build_tier = "beta";
  EXPECT_THROW(spec.validate(), std::invalid_argument);
  spec.build_tier = "dev";
  EXPECT_NO_THROW(spec.validate());
}

}  // namespace
}  // namespace norvane
