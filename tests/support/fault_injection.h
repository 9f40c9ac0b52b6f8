#pragma once

// Fault injection by counting: the operation runs again and again on a file system whose 1st,
// then 2nd, 3rd ... call fails, until a run no longer reaches the failing call. After every run
// the caller checks that the state is wholly the old one or wholly the new one. Every failure
// point of the operation is visited, including ones added later, without picking call numbers
// by hand.

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "core/fs.h"

namespace norvane::testing {

struct FaultRun {
  int failing_call;  // the call made to fail in this run
  bool threw;        // whether the operation reported the failure by throwing
};

// Returns how many calls the clean run made. `operation` receives the failing file system;
// `check` sees each run's outcome, and must put the state back for the next run when the
// operation changed it.
inline int fail_each_call_in_turn(const std::function<void(Fs&)>& operation,
                                  const std::function<void(const FaultRun&)>& check,
                                  std::errc error = std::errc::io_error, int limit = 1000) {
  for (int call = 1; call <= limit; ++call) {
    SCOPED_TRACE("file system call " + std::to_string(call) + " fails");
    FailingFs fs(call, error);
    bool threw = false;
    try {
      operation(fs);
    } catch (const std::exception&) {
      threw = true;
    }
    if (fs.calls() < call) return fs.calls();  // finished before the failing call: all visited
    check({call, threw});
  }
  ADD_FAILURE() << "the operation still reached its failing call after " << limit << " runs";
  return limit;
}

}  // namespace norvane::testing
