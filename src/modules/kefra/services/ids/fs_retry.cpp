#include "modules/kefra/services/ids/fs_retry.h"

#include <cerrno>
#include <thread>

namespace norvane::kefra {

bool is_transient_fs_error(const std::error_code& ec) {
  if (!ec) return false;
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
    return false;
  }
  // A permission refusal (EACCES, EPERM) or a busy file is what a transient hold looks like on
  // POSIX; EEXIST and ENOENT are deliberately absent.
  const int e = ec.value();
  return e == EACCES || e == EPERM || e == EBUSY;
}

std::error_code retry_os(const std::function<std::error_code()>& action, int attempts,
                         std::chrono::milliseconds base_delay, const RetrySleep& sleep) {
  if (attempts < 1) attempts = 1;
  std::error_code ec;
  for (int i = 0; i < attempts; ++i) {
    ec = action();
    if (!ec || !is_transient_fs_error(ec) || i + 1 == attempts) return ec;
    const auto delay = base_delay * (1LL << i);
    if (sleep) {
      sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  }
  return ec;
}

}  // namespace norvane::kefra
