#pragma once

#include <chrono>
#include <functional>
#include <system_error>

namespace norvane::kefra {

// Virus scanners, search indexers and sync clients hold a freshly written PDF open for a
// moment; a move that meets such a hold is worth repeating. "Already exists" and "not found"
// are never repeated: the never-overwrite rules of the callers depend on seeing them at once.
bool is_transient_fs_error(const std::error_code& ec);

// Waits between attempts; tests pass one that records the delays instead of sleeping.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;

// Calls `action` until it succeeds, fails with a non-transient error, or has been called
// `attempts` times (at least once). After the i-th failed call (i from 0) it waits
// base_delay * 2^i. Returns the last result unchanged.
std::error_code retry_os(const std::function<std::error_code()>& action, int attempts = 5,
                         std::chrono::milliseconds base_delay = std::chrono::milliseconds(100),
                         const RetrySleep& sleep = {});

}  // namespace norvane::kefra
