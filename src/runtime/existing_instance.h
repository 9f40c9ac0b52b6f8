#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "runtime/instance_lock.h"

namespace norvane::runtime {

enum class InstanceChoice { open_running, replace_running, leave };

struct ExistingInstanceHooks {
  // Empty when there is no terminal to ask on: the running program is then opened.
  std::function<InstanceChoice(const RunningInstance&)> ask;
  std::function<void(const std::string& url)> open_browser;
  std::function<std::optional<RunningInstance>(InstanceLock&)> find = [](InstanceLock& lock) {
    return lock.find_running();
  };
  std::function<bool(int port)> stop = [](int port) { return stop_running(port); };
  // How long a replaced instance may take to finish its writes and let go of the data.
  double takeover_wait_seconds = 40.0;
};

// Settles a launch on a data directory that another process may be using. True to carry on
// with this start-up (this process then owns the data), false to end it.
bool settle_existing_instance(InstanceLock& lock, const ExistingInstanceHooks& hooks);

// The three choices offered on a terminal, read from one answer line.
InstanceChoice ask_on_terminal(const RunningInstance& running, std::istream& in, std::ostream& out);

}  // namespace norvane::runtime
