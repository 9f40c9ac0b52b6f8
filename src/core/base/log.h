#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace norvane {

// One named logger per component, all writing to the same sink on stderr. Only warnings and
// errors show by default; NORVANE_LOG_LEVEL (debug, info, ...) shows more.
std::shared_ptr<spdlog::logger> logger(const std::string& component);

// Test helper: collects every line logged at or above `level` while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const;
  bool contains(const std::string& fragment) const;
  int count(const std::string& fragment) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane
