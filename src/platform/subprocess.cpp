/*
 * Runs a program without a shell, captures its output up to a limit per stream and can end it at a
 * deadline. A request is checked first, then the child is spawned in its own process group with
 * two pipes, and one loop watches the deadline, the child's exit and both pipes. The child is
 * reaped only after that loop, so its pid stays valid for killing the group. Failures before the
 * start return through refuse with an error number; later ones show in the exit code, signal or
 * timed_out.
 */
#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/spawn_signals.h"

extern char** environ;

namespace norvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait between checks on a child: whether it has exited while something it spawned
// still holds the output pipes open, or whether it has closed its output but not yet exited.
constexpr std::chrono::milliseconds kExitPollInterval{100};

// Sole owner of one descriptor, with -1 for none. Copying is disabled because two owners would
// close the same number twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

std::error_code make_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec keeps these descriptors out of spawned programs. The child still gets its output
  // streams, because the copies dup2 makes do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {errno, std::generic_category()};
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  return {};
}

std::string variable_name(const char* entry) {
  const char* eq = std::strchr(entry, '=');
  return eq ? std::string(entry, eq) : std::string(entry);
}

// Inherited entries that are removed or overridden are dropped before the overrides are appended,
// so an override never competes with an older entry of the same name. A name that is both removed
// and overridden ends up set.
std::vector<std::string> child_environment(const SubprocessRequest& request) {
  std::set<std::string> replaced(request.env_removed.begin(), request.env_removed.end());
  for (const auto& [name, value] : request.env_overrides)
    replaced.insert(name);
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!replaced.count(variable_name(*entry))) env.emplace_back(*entry);
  }
  for (const auto& [name, value] : request.env_overrides)
    env.push_back(name + "=" + value);
  return env;
}

// The pointers refer into items, which must stay alive and unchanged until the spawn call returns.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (auto& item : items)
    pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Appends what can be read from the pipe; false at end of file.
bool drain_once(int fd, std::string& sink, size_t limit, bool& truncated) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // An interrupted or not-ready read leaves the pipe open for another round; other errors count as
  // end of file.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  // Reading goes on past the limit and the excess is discarded, since a child writing to a full
  // pipe would block. With a limit of 10, 8 bytes held and 5 read, 2 are kept and truncated is
  // set.
  const size_t room = sink.size() < limit ? limit - sink.size() : 0;
  const size_t keep = std::min(room, static_cast<size_t>(n));
  sink.append(buffer, keep);
  if (keep < static_cast<size_t>(n)) truncated = true;
  return true;
}

// True once the child has exited; the child stays a zombie (not reaped) so that its pid, and
// with it the process-group id, cannot be reused before the group is killed.
bool child_has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // ECHILD means there is no such child left to wait for, which counts as exited.
    return errno == ECHILD;
  }
  // While the child still runs, WNOHANG makes waitid succeed with si_pid at 0, so success alone
  // proves nothing.
  return info.si_pid == pid;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the first error number. The file actions run in the child in the order added;
  // changing directory does not affect finding the program, whose path is absolute.
  int configure(const SubprocessRequest& request, int out_fd, int err_fd) {
    int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
    if (rc == 0 && !request.working_dir.empty()) {
      rc = ::posix_spawn_file_actions_addchdir_np(&actions_, request.working_dir.c_str());
    }
    if (rc != 0) return rc;
    // Its own process group, so a timeout can end everything the child started.
    rc = ::posix_spawnattr_setpgroup(&attr_, 0);
    // Has to come before the signal setup: this call replaces the flags, while
    // start_with_default_signals adds to them.
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP);
    if (rc == 0) rc = start_with_default_signals(&attr_);
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

SubprocessResult refuse(std::string error, int code) {
  SubprocessResult result;
  result.error = std::move(error);
  result.spawn_errno = code;
  return result;
}

void record_status(int status, SubprocessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
}

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  // stat follows symbolic links, so a link to an executable file passes. A directory is refused
  // even if its execute bit is set.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::string SubprocessResult::failure_summary() const {
  if (!started) return error;
  std::string summary;
  // Checked before the signal, because a timed-out child is ended with SIGKILL and would otherwise
  // be reported as merely killed.
  if (timed_out) {
    summary = "timed out";
  } else if (term_signal != 0) {
    summary = std::string("killed by signal ") + std::to_string(term_signal);
  } else {
    summary = "exit status " + std::to_string(exit_code);
  }
  std::string detail = err;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
    detail.pop_back();
  // Keeps the last 500 bytes of the error output.
  if (detail.size() > 500) detail = detail.substr(detail.size() - 500);
  if (!detail.empty()) summary += ": " + detail;
  return summary;
}

SubprocessResult run_subprocess(const SubprocessRequest& request) {
  if (request.argv.empty()) return refuse("no program given", EINVAL);
  const std::filesystem::path program = request.argv.front();
  if (!is_executable_file(program)) {
    return refuse("not an absolute path to an executable file: " + program.string(), ENOENT);
  }

  Pipe out;
  Pipe err;
  if (auto ec = make_pipe(out); ec) return refuse("pipe: " + ec.message(), ec.value());
  if (auto ec = make_pipe(err); ec) return refuse("pipe: " + ec.message(), ec.value());

  SpawnSetup setup;
  if (int rc = setup.configure(request, out.write_end.get(), err.write_end.get()); rc != 0) {
    return refuse(std::string("spawn setup: ") + std::strerror(rc), rc);
  }
  // Copies, because the spawn call takes pointers to non-const characters and the request is
  // const.
  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request);
  auto argv = c_strings(args);
  auto envp = c_strings(env);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
  // The parent must drop its write ends, or the pipes would never reach end of file after the
  // child is gone.
  out.write_end.reset();
  err.write_end.reset();
  if (rc != 0) return refuse(program.string() + ": " + std::strerror(rc), rc);

  SubprocessResult result;
  result.started = true;
  const auto deadline = Clock::now() + request.timeout;
  // A timeout of zero or less means no limit.
  const bool limited = request.timeout.count() > 0;
  bool out_open = true;
  bool err_open = true;
  bool group_killed = false;
  std::chrono::milliseconds exit_wait{1};

  while (true) {
    // Fires once. The loop then carries on, so output still in the pipes is collected after the
    // kill.
    if (limited && !result.timed_out && Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      group_killed = true;
    }
    if (!group_killed && child_has_exited(pid)) {
      // Whatever the child left behind in its group would keep the pipes open for ever.
      ::kill(-pid, SIGKILL);
      // Also set after a normal exit: background processes still in the child's group do not
      // outlive the call.
      group_killed = true;
    }
    if (!out_open && !err_open) {
      if (group_killed) break;
      // The child closed its output but still runs: wait for it, minding the deadline. Most
      // children are just exiting, so the first checks come quickly and then back off.
      ::poll(nullptr, 0, static_cast<int>(exit_wait.count()));
      // The waits go 1, 2, 4 and so on up to 64 ms, then stay at 100 ms.
      exit_wait = std::min(exit_wait * 2, kExitPollInterval);
      continue;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out.read_end.get(), POLLIN, 0};
    if (err_open) fds[count++] = {err.read_end.get(), POLLIN, 0};
    auto wait = kExitPollInterval;
    if (limited && !result.timed_out) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The floor of 1 ms matters: less than a millisecond left would round to 0 and spin, and a
      // negative value would make poll wait without limit.
      wait = std::max(std::chrono::milliseconds(1), std::min(wait, left));
    }
    const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
    // If poll itself fails, the group is killed so that the final waitpid cannot hang on a running
    // child; output read so far is kept.
    if (ready < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      // A hang-up must lead to a read too, as only a read returning 0 marks the pipe as closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Compared by descriptor because positions shift: once stdout is closed, stderr sits at
      // index 0.
      if (fds[i].fd == out.read_end.get()) {
        out_open = drain_once(fds[i].fd, result.out, request.stdout_limit, result.out_truncated);
      } else {
        err_open = drain_once(fds[i].fd, result.err, request.stderr_limit, result.err_truncated);
      }
    }
  }

  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  record_status(status, result);
  return result;
}

}  // namespace norvane::platform
