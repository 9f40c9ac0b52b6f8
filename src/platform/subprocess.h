#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvane::platform {

// What to run. The program is started directly from the argument vector (argv[0] must be an
// absolute path to an executable file): no shell ever sees the arguments, and no search path
// decides which program runs.
struct SubprocessRequest {
  std::vector<std::string> argv;
  // Variables set (or replaced) on top of this process's environment.
  std::map<std::string, std::string> env_overrides;
  // Variables removed from the child's environment.
  std::vector<std::string> env_removed;
  // Empty: the child inherits this process's working directory.
  std::filesystem::path working_dir;
  // Zero means no limit. On expiry the child's whole process group is killed.
  std::chrono::milliseconds timeout{0};
  // Output beyond these sizes is read and discarded, so a chatty child never blocks on a full
  // pipe and never fills our memory.
  size_t stdout_limit = 64 * 1024 * 1024;
  size_t stderr_limit = 1024 * 1024;
};

struct SubprocessResult {
  // False when the program could not be started at all; `error` says why.
  bool started = false;
  std::string error;
  int spawn_errno = 0;
  // Exit status when the child exited normally, else -1.
  int exit_code = -1;
  // The terminating signal when the child was killed, else 0.
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool succeeded() const { return started && !timed_out && exit_code == 0; }
  // A one-line description of what went wrong, for logs and error messages.
  std::string failure_summary() const;
};

// Runs the program to completion (or until the timeout) and captures its output. Standard
// input is /dev/null. The child runs in its own process group, which is killed when the child
// ends or times out, so helpers it spawned do not outlive it. Never throws for a failure of
// the child; a malformed request (empty or relative argv[0]) gives started == false.
SubprocessResult run_subprocess(const SubprocessRequest& request);

// True when the path is absolute and names a regular file this process may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace norvane::platform
