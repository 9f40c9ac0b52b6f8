/*
 * Keeps one process at a time in charge of a data directory and lets a new launch find or stop the
 * running one. The JSON lock file only carries a pid and port, which find_running checks against
 * the live process and its HTTP answer before believing them. Exclusive ownership comes from flock
 * on a second file, held through owner_fd_ until the object is destroyed. stop_running works
 * through StopHooks, so its waiting can be driven without a real clock or network.
 */
#include "runtime/instance_lock.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/base/log.h"
#include "core/fs.h"
#include "core/text/numbers.h"
#include "runtime/port_utils.h"

namespace norvane::runtime {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failed removal from throwing; the result is dropped on purpose.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

InstanceLock::InstanceLock(fs::path data_dir) : data_dir_(std::move(data_dir)) {}

InstanceLock::~InstanceLock() {
  if (owner_fd_ >= 0) ::close(owner_fd_);  // closing drops the advisory lock
}

fs::path InstanceLock::lock_path() const {
  return data_dir_ / kLockName;
}

std::optional<RunningInstance> InstanceLock::read_lock() const {
  std::ifstream in(lock_path());
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next check.
  const auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("pid") || !json.contains("port")) return std::nullopt;
  const auto pid = text::whole_number(json["pid"]);
  const auto port = text::whole_number(json["port"]);
  // The range is checked before the cast to int, so a port such as 70000 makes the whole lock
  // unreadable instead of being passed on.
  if (!pid || !port || *port < 0 || *port > 65535) return std::nullopt;
  return RunningInstance{*pid, static_cast<int>(*port)};
}

void InstanceLock::write_lock(int port, std::optional<long long> pid) const {
  const nlohmann::json body = {{"pid", pid.value_or(::getpid())}, {"port", port}};
  if (auto ec = write_file_atomic(lock_path(), body.dump())) {
    logger("runtime")->warn("could not write {} — single-instance detection disabled",
                            lock_path().filename().string());
  }
}

void InstanceLock::clear_lock() const {
  // The file is read again because another process may have written its own lock since; removing
  // that one would hide a running instance.
  const auto lock = read_lock();
  if (!lock || lock->pid != ::getpid()) return;
  std::error_code ec;
  fs::remove(lock_path(), ec);
  if (ec) logger("runtime")->debug("could not clear {}", lock_path().filename().string());
}

std::optional<RunningInstance> InstanceLock::find_running(AliveTest alive,
                                                          IdentityTest responds) const {
  try {
    const auto lock = read_lock();
    if (!lock) {
      // Nothing readable means either no file or a damaged one. Only the damaged one is there to
      // delete.
      std::error_code ec;
      if (fs::exists(lock_path(), ec)) remove_quietly(lock_path());
      return std::nullopt;
    }
    // A lock with this process's own pid is neither probed nor deleted.
    if (lock->pid == ::getpid()) return std::nullopt;
    // A live pid alone proves little, since the system reuses pids, so the port must answer as
    // well. The HTTP probe is skipped when the pid is already dead.
    if (!(alive(lock->pid) && responds(lock->port))) {
      logger("runtime")->info("stale {} (pid {}, port {}) — removed",
                              lock_path().filename().string(), lock->pid, lock->port);
      remove_quietly(lock_path());
      return std::nullopt;
    }
    return lock;
  } catch (const std::exception&) {
    logger("runtime")->warn("single-instance check failed — continuing as a solo launch");
    return std::nullopt;
  }
}

bool InstanceLock::try_own(double wait_seconds) {
  // A second call must not open the file again: flock belongs to the open file, so a new
  // descriptor would compete with the one already held.
  if (owner_fd_ >= 0) return true;
  const fs::path path = data_dir_ / kOwnerLockName;
  // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
  // after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Without the file no ownership can be proven either way; the JSON lock still guards.
    logger("runtime")->warn("could not open {} — single-instance lock disabled", path.string());
    // True here means the launch may go on; owner_fd_ stays -1, so owns() still reports false.
    return true;
  }
  const double deadline = monotonic_seconds() + wait_seconds;
  // LOCK_NB returns at once, which leaves the waiting to this loop and its deadline. With a wait
  // of 0 a held lock gives false after one attempt; with 0.3 it is retried about every 100 ms.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      logger("runtime")->warn("could not lock {} — single-instance lock disabled", path.string());
      ::close(fd);
      return true;
    }
    if (monotonic_seconds() >= deadline) {
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  owner_fd_ = fd;
  return true;
}

bool InstanceLock::default_is_alive(long long pid) {
  // For kill, zero and negative pids address process groups, so they are turned away first.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks that the process can be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool InstanceLock::default_responds(int port) {
  httplib::Client client("127.0.0.1", port);
  // One second plus 500000 microseconds: 1.5 seconds to connect, and the same for reading.
  client.set_connection_timeout(1, 500000);
  client.set_read_timeout(1, 500000);
  const auto answer = client.Get("/api/instance");
  if (!answer || answer->status != 200) return false;
  const auto json = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  // Another program may have taken the port since the lock was written, so a 200 alone is not
  // enough.
  return json.is_object() && json.contains("app") && json["app"] == "NORVANE";
}

void StopHooks::default_post(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(3);
  client.set_read_timeout(3);
  if (!client.Post("/shutdown", "", "text/plain")) {
    logger("runtime")->debug("shutdown POST did not return cleanly (expected — it hard-exits)");
  }
}

bool StopHooks::default_port_free(int port) {
  return !accepts_connection("127.0.0.1", port, 500);
}

double StopHooks::default_now() {
  return monotonic_seconds();
}

void StopHooks::default_pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool stop_running(int port, const StopHooks& hooks) {
  try {
    hooks.post(port);
  } catch (const std::exception&) {
    logger("runtime")->debug("shutdown POST did not return cleanly (expected — it hard-exits)");
  }
  // Only the port tells whether the other process has gone; its answer never does.
  const double deadline = hooks.now() + hooks.timeout_seconds;
  // The deadline is set after the POST returns, so a slow POST does not use up the wait. With the
  // defaults, the port is checked about every 0.2 seconds for 15 seconds. An exception from the
  // check ends the wait with false.
  while (hooks.now() < deadline) {
    try {
      if (hooks.port_free(port)) return true;
    } catch (const std::exception&) {
      return false;
    }
    hooks.pause(0.2);
  }
  return false;
}

}  // namespace norvane::runtime
