#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "web/server.h"

namespace norvane::runtime {

inline constexpr double kQuitGraceSeconds = 30.0;

// Ends a serving process without cutting a write short. Quit and heartbeat loss ask for it from
// any thread: the server stops taking requests at once (so the port is free), the requests it is
// running finish and listen() returns on the main thread, which then ends the remaining work and
// calls finished(). Should that not happen within the grace period, `hard_exit` ends the process
// anyway: a hung request must not keep a quit program alive.
//
// Thread use: request() from any thread; finished() and the destructor from the thread that
// owns the server.
class GracefulQuit {
 public:
  GracefulQuit(web::Server& server, std::function<void()> hard_exit,
               double grace_seconds = kQuitGraceSeconds);
  ~GracefulQuit();
  GracefulQuit(const GracefulQuit&) = delete;
  GracefulQuit& operator=(const GracefulQuit&) = delete;

  void request();
  void finished();
  bool requested() const;

 private:
  void run();

  web::Server& server_;
  std::function<void()> hard_exit_;
  double grace_seconds_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool finished_ = false;
  std::thread worker_;
};

}  // namespace norvane::runtime
