#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace norvane::runtime {

inline constexpr const char* kLockName = "instance.lock";
// Beside the lock: the file this process holds an advisory lock on while it owns the data.
// It is never deleted, so two launches always contend for the same file.
inline constexpr const char* kOwnerLockName = "instance.lock.owner";

struct RunningInstance {
  long long pid = 0;
  int port = 0;
};

// Keeps two processes from writing one data directory. The JSON lock file tells a second launch
// where the running one listens; the advisory lock on the owner file is what makes ownership
// exclusive, also for two launches at the same moment, and the OS drops it when a process dies.
//
// Thread use: owned and called by the launcher's main thread; clear_lock may also be called from
// the thread that ends the process.
class InstanceLock {
 public:
  using AliveTest = std::function<bool(long long pid)>;
  using IdentityTest = std::function<bool(int port)>;

  explicit InstanceLock(std::filesystem::path data_dir);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  std::filesystem::path lock_path() const;
  // The recorded pid and port, or nothing when the file is missing or not a lock.
  std::optional<RunningInstance> read_lock() const;
  // Never fails: a file that cannot be written only turns detection off (logged).
  void write_lock(int port, std::optional<long long> pid = std::nullopt) const;
  // Deletes the file only when it names this process.
  void clear_lock() const;
  // A live instance that answers as this program on its port; stale locks are deleted.
  std::optional<RunningInstance> find_running(AliveTest alive = default_is_alive,
                                              IdentityTest responds = default_responds) const;

  // Takes ownership of the data directory for the life of this object; false when another
  // process owns it. With a wait, retries until it is free or the time is up.
  bool try_own(double wait_seconds = 0);
  bool owns() const { return owner_fd_ >= 0; }

  static bool default_is_alive(long long pid);
  static bool default_responds(int port);

 private:
  std::filesystem::path data_dir_;
  int owner_fd_ = -1;
};

struct StopHooks {
  std::function<void(int port)> post = default_post;
  std::function<bool(int port)> port_free = default_port_free;
  std::function<void(double seconds)> pause = default_pause;
  std::function<double()> now = default_now;  // monotonic seconds
  double timeout_seconds = 15.0;

  static void default_post(int port);
  static bool default_port_free(int port);
  static void default_pause(double seconds);
  static double default_now();
};

// Asks the instance on `port` to quit; true once its port is free, false when it keeps it.
bool stop_running(int port, const StopHooks& hooks = {});

}  // namespace norvane::runtime
