#include "core/base/log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>

namespace norvane {

namespace {

std::mutex registry_mutex;

struct Sinks {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum level = spdlog::level::warn;
  int captures = 0;  // guarded by registry_mutex
  Sinks() {
    if (const char* env = std::getenv("NORVANE_LOG_LEVEL"); env && *env) {
      level = spdlog::level::from_str(env);
    }
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(level);
    dist->add_sink(console);
  }
  spdlog::level::level_enum logger_level() const {
    return captures > 0 ? spdlog::level::trace : level;
  }
};

Sinks& sinks() {
  static Sinks instance;
  return instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& component) {
  std::lock_guard lock(registry_mutex);
  if (auto existing = spdlog::get(component)) return existing;
  auto created = std::make_shared<spdlog::logger>(component, sinks().dist);
  created->set_level(sinks().logger_level());
  created->set_pattern("%Y-%m-%d %H:%M:%S %l %n: %v");
  spdlog::register_logger(created);
  return created;
}

struct LogCapture::Impl {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>()) {
  impl_->sink->set_pattern("%l %n: %v");
  sinks().dist->add_sink(impl_->sink);
  std::lock_guard lock(registry_mutex);
  ++sinks().captures;
  spdlog::apply_all(
      [](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::trace); });
}

LogCapture::~LogCapture() {
  sinks().dist->remove_sink(impl_->sink);
  std::lock_guard lock(registry_mutex);
  --sinks().captures;
  const auto level = sinks().logger_level();
  spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

std::string LogCapture::text() const {
  std::string all;
  for (const auto& line : impl_->sink->last_formatted())
    all += line;
  return all;
}

bool LogCapture::contains(const std::string& fragment) const {
  return text().find(fragment) != std::string::npos;
}

int LogCapture::count(const std::string& fragment) const {
  int n = 0;
  for (const auto& line : impl_->sink->last_formatted()) {
    if (line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace norvane
