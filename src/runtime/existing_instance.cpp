#include "runtime/existing_instance.h"

#include <httplib.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/text/unicode.h"
#include "runtime/access.h"

namespace norvane::runtime {

namespace {

std::string address_of(const RunningInstance& running) {
  return "http://127.0.0.1:" + std::to_string(running.port) + "/";
}

}  // namespace

bool settle_existing_instance(InstanceLock& lock, const ExistingInstanceHooks& hooks) {
  auto log = logger("runtime");
  const bool owned = lock.try_own();
  const auto running = hooks.find(lock);
  if (owned && !running) return true;
  if (!running) {
    // Another process holds the data but has not recorded its port yet: it is starting.
    log->error("NORVANE is already starting on this data folder — not starting a second one");
    return false;
  }
  const InstanceChoice choice = hooks.ask ? hooks.ask(*running) : InstanceChoice::open_running;
  switch (choice) {
    case InstanceChoice::open_running:
      log->warn(
          "NORVANE is already running at {} (pid {}); opening it instead of starting a "
          "second copy",
          address_of(*running), running->pid);
      if (hooks.open_browser) {
        std::optional<std::string> login;
        if (hooks.login_address) login = hooks.login_address(*running);
        hooks.open_browser(login ? *login : address_of(*running));
      }
      return false;
    case InstanceChoice::replace_running:
      if (!hooks.stop(running->port) || !lock.try_own(hooks.takeover_wait_seconds)) {
        log->error("the running NORVANE did not shut down — not starting a second one");
        return false;
      }
      return true;
    case InstanceChoice::leave:
      return false;
  }
  return false;
}

std::optional<std::string> read_access_token(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kAccessTokenFile);
  std::string token;
  if (!std::getline(in, token) || token.empty()) return std::nullopt;
  return token;
}

std::optional<std::string> request_login_address(const std::string& token, int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 500000);
  client.set_read_timeout(3);
  client.set_bearer_token_auth(token.c_str());
  const auto answer = client.Post(kLoginLinkPath, "", "application/json");
  if (!answer || answer->status != 200) return std::nullopt;
  const auto json = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("path") || !json["path"].is_string()) return std::nullopt;
  const std::string path = json["path"];
  if (path.rfind(std::string(kLoginPath) + "?", 0) != 0) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

bool stop_with_token(const std::string& token, int port) {
  StopHooks hooks;
  hooks.post = [token](int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(3);
    client.set_read_timeout(3);
    client.set_bearer_token_auth(token.c_str());
    if (!client.Post("/shutdown", "", "text/plain")) {
      logger("runtime")->debug("shutdown POST did not return cleanly (expected — it hard-exits)");
    }
  };
  return stop_running(port, hooks);
}

InstanceChoice ask_on_terminal(const RunningInstance& running, std::istream& in,
                               std::ostream& out) {
  out << "NORVANE is already running on this computer (" << address_of(running) << ").\n\n"
      << "Two copies must not share the same data, so choose one:\n\n"
      << "    o  —  open the running NORVANE in your browser\n"
      << "    r  —  close the running one and start this one instead\n"
      << "    q  —  do nothing\n\n"
      << "Your choice [o/r/q]: " << std::flush;
  std::string line;
  if (!std::getline(in, line)) return InstanceChoice::leave;
  std::string answer(text::trim(line));
  for (auto& c : answer)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer == "o" || answer == "open") return InstanceChoice::open_running;
  if (answer == "r" || answer == "replace") return InstanceChoice::replace_running;
  return InstanceChoice::leave;
}

}  // namespace norvane::runtime
