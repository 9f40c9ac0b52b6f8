#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace norvane::runtime {

inline constexpr double kHeartbeatTimeoutSeconds = 180.0;
inline constexpr double kHeartbeatTickSeconds = 5.0;

// The one value shared between request threads and the monitor: whether any heartbeat arrived,
// and the monotonic time of the newest.
class HeartbeatState {
 public:
  void beat();
  bool started() const { return started_.load(); }
  double last() const { return last_.load(); }
  // True when a heartbeat arrived and the newest is older than the timeout at `now`.
  bool expired(double now_seconds, double timeout = kHeartbeatTimeoutSeconds) const;
  static double monotonic_seconds();

 private:
  std::atomic<bool> started_{false};
  std::atomic<double> last_{0.0};
};

HeartbeatState& heartbeat_state();

// Starts the background "heartbeat-monitor" thread: every tick, when the heartbeat expired,
// calls on_expired (which releases the lock and ends the process).
void start_heartbeat_monitor(HeartbeatState& state, std::function<void()> on_expired,
                             double tick_seconds = kHeartbeatTickSeconds);

}  // namespace norvane::runtime
