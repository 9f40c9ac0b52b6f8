#include "runtime/graceful_quit.h"

#include <pthread.h>

#include <chrono>

#include "core/base/log.h"

namespace norvane::runtime {

GracefulQuit::GracefulQuit(web::Server& server, std::function<void()> hard_exit,
                           double grace_seconds)
    : server_(server), hard_exit_(std::move(hard_exit)), grace_seconds_(grace_seconds) {
  worker_ = std::thread([this] { run(); });
}

GracefulQuit::~GracefulQuit() {
  finished();
  if (worker_.joinable()) worker_.join();
}

void GracefulQuit::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  changed_.notify_all();
}

void GracefulQuit::finished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool GracefulQuit::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void GracefulQuit::run() {
  pthread_setname_np(pthread_self(), "graceful-quit");
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return requested_ || finished_; });
  if (finished_) return;
  lock.unlock();
  // Closes the listening socket and lets the running requests end; listen() then returns.
  server_.stop();
  lock.lock();
  const auto grace = std::chrono::duration<double>(grace_seconds_);
  if (changed_.wait_for(lock, grace, [this] { return finished_; })) return;
  lock.unlock();
  logger("runtime")->error("quit: work still running after {} s — ending anyway", grace_seconds_);
  hard_exit_();
}

}  // namespace norvane::runtime
