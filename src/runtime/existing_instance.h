#pragma once

#include <filesystem>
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
  // The address that opens the running program signed in (a one-time address); without it, or
  // when it answers nothing, its home page.
  std::function<std::optional<std::string>(const RunningInstance&)> login_address;
  // How long a replaced instance may take to finish its writes and let go of the data.
  double takeover_wait_seconds = 40.0;
};

// Settles a launch on a data directory that another process may be using. True to carry on
// with this start-up (this process then owns the data), false to end it.
bool settle_existing_instance(InstanceLock& lock, const ExistingInstanceHooks& hooks);

// The access token of the program running on `data_dir`, from the file only its user can read.
std::optional<std::string> read_access_token(const std::filesystem::path& data_dir);
// Asks the program running on `port` for a one-time sign-in address, proving with the token
// that this launch comes from the same user. Nothing when it does not answer one.
std::optional<std::string> request_login_address(const std::string& token, int port);
// stop_running with the token: the program takes a quit request only from its own user.
bool stop_with_token(const std::string& token, int port);

// The three choices offered on a terminal, read from one answer line.
InstanceChoice ask_on_terminal(const RunningInstance& running, std::istream& in, std::ostream& out);

}  // namespace norvane::runtime
