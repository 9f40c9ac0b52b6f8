/*
 * Exercises the lock files in temporary directories and the stop logic with faked hooks. Pids and
 * probe answers are passed in, so no second process or server is needed. Ownership is tested
 * between objects of one process, which works because flock ties a lock to the open file, not to
 * the process.
 */
#include "runtime/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace norvane::runtime {
namespace {

using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::write_file;

TEST(InstanceLock, ReadsOnlyWholeNumbersOfAWellFormedLock) {
  struct Case {
    const char* content;
    std::optional<int> port;
  };
  // Numbers written as strings are accepted, so "5001" reads as 5001, but a boolean pid is not
  // taken as 1. One bad or absent field voids the whole lock.
  const Case cases[] = {{R"({"pid": 4242, "port": 5000})", 5000},
                        {R"({"pid": "4242", "port": "5001"})", 5001},
                        {R"({"pid": 4242})", std::nullopt},
                        {R"({"pid": true, "port": 5000})", std::nullopt},
                        {R"({"pid": 4242, "port": "five"})", std::nullopt},
                        {R"([4242, 5000])", std::nullopt},
                        {"not json", std::nullopt}};
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / kLockName, c.content);
    const auto lock = InstanceLock(dir.path()).read_lock();
    EXPECT_EQ(lock ? std::optional<int>(lock->port) : std::nullopt, c.port) << c.content;
  }
}

TEST(InstanceLock, FindRunningReportsALiveAnsweringOwnerAndDropsStaleLocks) {
  TempDir dir;
  InstanceLock lock(dir.path());
  // The generic parameter lets one lambda serve as both the pid test and the port test.
  const auto yes = [](auto) { return true; };
  const auto no = [](auto) { return false; };

  write_file(lock.lock_path(), "garbage");
  EXPECT_FALSE(lock.find_running(yes, yes));
  EXPECT_FALSE(std::filesystem::exists(lock.lock_path()));

  // A pid is given explicitly because the default is this process, which find_running never
  // reports.
  lock.write_lock(5003, 4242);
  const auto running = lock.find_running(yes, yes);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->pid, 4242);
  EXPECT_EQ(running->port, 5003);

  // Alive but something else on the port: stale.
  EXPECT_FALSE(lock.find_running(yes, no));
  EXPECT_FALSE(std::filesystem::exists(lock.lock_path()));

  // This very process: not reported, and kept.
  lock.write_lock(5004);
  // Both probes say yes, so only the pid comparison can produce the empty result.
  EXPECT_FALSE(lock.find_running(yes, yes));
  EXPECT_TRUE(std::filesystem::exists(lock.lock_path()));
}

TEST(InstanceLock, ClearLockDeletesOnlyThisProcesssLock) {
  TempDir dir;
  InstanceLock lock(dir.path());
  // The next pid stands for another process; it need not exist, as clear_lock compares numbers
  // only.
  lock.write_lock(5000, ::getpid() + 1);
  lock.clear_lock();
  EXPECT_TRUE(std::filesystem::exists(lock.lock_path()));
  lock.write_lock(5000);
  // nlohmann::json sorts object keys and dump() adds no spaces, which fixes the exact text.
  EXPECT_EQ(read_file(lock.lock_path()),
            R"({"pid":)" + std::to_string(::getpid()) + R"(,"port":5000})");
  lock.clear_lock();
  EXPECT_FALSE(std::filesystem::exists(lock.lock_path()));
}

TEST(InstanceLock, OneOwnerPerDataDirectoryUntilItLetsGo) {
  TempDir dir;
  TempDir other;
  auto first = std::make_unique<InstanceLock>(dir.path());
  ASSERT_TRUE(first->try_own());
  InstanceLock second(dir.path());
  EXPECT_FALSE(second.try_own());
  // The wait runs out because the first object holds the lock throughout.
  EXPECT_FALSE(second.try_own(0.3));
  EXPECT_TRUE(InstanceLock(other.path()).try_own());  // another data directory is separate

  // Destroying the first owner closes its descriptor. The owner file stays, and the second object
  // can now lock it.
  first.reset();
  EXPECT_TRUE(second.try_own());
  EXPECT_TRUE(second.owns());
}

TEST(StopRunning, AnswersByThePortAlone) {
  double now = 0;
  int posts = 0;
  int checks = 0;
  StopHooks hooks;
  hooks.post = [&](int) {
    ++posts;
    throw std::runtime_error("connection dropped");  // the old process ends before answering
  };
  // Pausing advances the fake clock, so the 15-second timeout passes without real waiting.
  hooks.pause = [&](double seconds) { now += seconds; };
  hooks.now = [&] { return now; };
  // The port counts as free on the third check only, after two pauses.
  hooks.port_free = [&](int) { return ++checks == 3; };
  EXPECT_TRUE(stop_running(5000, hooks));
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(checks, 3);

  hooks.port_free = [](int) { return false; };
  // The clock restarts at 0. About 75 pauses of 0.2 reach the 15-second limit; the upper bound
  // leaves room for floating-point rounding to add a step.
  now = 0;
  EXPECT_FALSE(stop_running(5000, hooks));
  EXPECT_GE(now, 15.0);
  EXPECT_LT(now, 15.5);
}

}  // namespace
}  // namespace norvane::runtime
