/*
 * Finds programs on PATH and starts the desktop opener on a URL or file path, with no shell in
 * between. The opener is looked up on each call, spawned with default signals and then left to a
 * detached thread that waits for it. Success therefore means only that the opener started, not
 * that it opened the target.
 */
#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/spawn_signals.h"

extern char** environ;

namespace norvane::platform {

std::optional<std::filesystem::path> which(const std::string& program) {
  const char* path = std::getenv("PATH");
  // A name with a slash is already a path, so it is refused and not joined to the PATH entries.
  if (!path || program.empty() || program.find('/') != std::string::npos) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the working directory: never run programs from there.
    if (dir.empty() || dir[0] != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    // Directories can pass the X_OK check too, hence the regular-file test.
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_opener() {
#if defined(__APPLE__)
  return which("open");
#else
  return which("xdg-open");
#endif
}

bool open_with_default_app(const std::string& target) {
  auto opener = find_opener();
  if (!opener) return false;
  std::string program = opener->string();
  // posix_spawn wants an argv of non-const pointers ending in null; the strings behind them must
  // outlive the call.
  std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  pid_t pid = 0;
  const bool started =
      start_with_default_signals(&attributes) == 0 &&
      ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ) == 0;
  ::posix_spawnattr_destroy(&attributes);
  if (!started) return false;
  // The opener may stay alive as long as the browser does: reap it in the background.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace norvane::platform
