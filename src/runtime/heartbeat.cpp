/*
 * Records the newest heartbeat and polls its age from a detached thread, which runs on_expired
 * when the last beat is older than the timeout.
 */
#include "runtime/heartbeat.h"

#include <pthread.h>

#include <thread>

namespace norvane::runtime {

double HeartbeatState::monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void HeartbeatState::beat() {
  // The time goes first: with started_ set first, the monitor could pair it with the initial 0.0
  // and see a false expiry.
  last_.store(monotonic_seconds());
  started_.store(true);
}

bool HeartbeatState::expired(double now_seconds, double timeout) const {
  return started_.load() && now_seconds - last_.load() > timeout;
}

HeartbeatState& heartbeat_state() {
  static HeartbeatState state;
  return state;
}

// The thread keeps a reference to state and its loop has no exit, so state must outlive it.
void start_heartbeat_monitor(HeartbeatState& state, std::function<void()> on_expired,
                             double tick_seconds) {
  std::thread monitor([&state, on_expired = std::move(on_expired), tick_seconds] {
    // Linux allows 15 characters in a thread name, too few for "heartbeat-monitor".
    pthread_setname_np(pthread_self(), "heartbeat-mon");
    while (true) {
      std::this_thread::sleep_for(std::chrono::duration<double>(tick_seconds));
      if (state.expired(HeartbeatState::monotonic_seconds())) on_expired();
    }
  });
  monitor.detach();
}

}  // namespace norvane::runtime
