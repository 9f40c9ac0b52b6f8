#include "runtime/existing_instance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/temp_dir.h"

namespace norvane::runtime {
namespace {

using norvane::testing::TempDir;

constexpr RunningInstance kRunning{4242, 5003};

struct Trial {
  TempDir dir;
  std::unique_ptr<InstanceLock> other;  // the running process's hold on the data
  std::vector<std::string> opened;
  int stops = 0;
  ExistingInstanceHooks hooks;

  Trial(bool running, bool held) {
    if (held) {
      other = std::make_unique<InstanceLock>(dir.path());
      other->try_own();
    }
    hooks.find = [running](InstanceLock&) {
      return running ? std::optional(kRunning) : std::nullopt;
    };
    hooks.open_browser = [this](const std::string& url) { opened.push_back(url); };
    hooks.takeover_wait_seconds = 0.2;
  }
  bool settle() {
    InstanceLock lock(dir.path());
    const bool carry_on = settle_existing_instance(lock, hooks);
    EXPECT_EQ(carry_on, lock.owns());  // whoever carries on owns the data
    return carry_on;
  }
};

TEST(ExistingInstance, ALaunchOnFreeDataCarriesOn) {
  Trial trial(false, false);
  EXPECT_TRUE(trial.settle());
  EXPECT_TRUE(trial.opened.empty());
}

TEST(ExistingInstance, WithoutATerminalTheRunningOneIsOpened) {
  Trial trial(true, true);
  EXPECT_FALSE(trial.settle());
  EXPECT_EQ(trial.opened, std::vector<std::string>{"http://127.0.0.1:5003/"});
}

TEST(ExistingInstance, DataHeldByAProcessStillStartingIsLeftAlone) {
  Trial trial(false, true);
  trial.hooks.ask = [](const RunningInstance&) { return InstanceChoice::replace_running; };
  EXPECT_FALSE(trial.settle());
  EXPECT_TRUE(trial.opened.empty());
}

TEST(ExistingInstance, ChoicesOnATerminal) {
  struct Case {
    InstanceChoice choice;
    bool stop_frees_port;
    bool old_lets_go;
    bool carries_on;
    int stops;
  };
  const Case cases[] = {
      {InstanceChoice::leave, true, true, false, 0},
      {InstanceChoice::replace_running, true, true, true, 1},
      {InstanceChoice::replace_running, false, true, false, 1},
      // The port is free but the old process is still finishing its writes past the wait.
      {InstanceChoice::replace_running, true, false, false, 1},
  };
  for (const auto& c : cases) {
    Trial trial(true, true);
    trial.hooks.ask = [&](const RunningInstance& running) {
      EXPECT_EQ(running.port, 5003);
      return c.choice;
    };
    trial.hooks.stop = [&](int) {
      ++trial.stops;
      if (c.old_lets_go) trial.other.reset();
      return c.stop_frees_port;
    };
    EXPECT_EQ(trial.settle(), c.carries_on);
    EXPECT_EQ(trial.stops, c.stops);
    EXPECT_TRUE(trial.opened.empty());
  }
}

TEST(ExistingInstance, TheTerminalAnswerIsReadLeniently) {
  const std::pair<const char*, InstanceChoice> cases[] = {
      {"o\n", InstanceChoice::open_running},
      {" R \n", InstanceChoice::replace_running},
      {"open\n", InstanceChoice::open_running},
      {"\n", InstanceChoice::leave},
      {"", InstanceChoice::leave},
      {"yes\n", InstanceChoice::leave}};
  for (const auto& [answer, choice] : cases) {
    std::istringstream in(answer);
    std::ostringstream out;
    EXPECT_EQ(ask_on_terminal(kRunning, in, out), choice) << answer;
    EXPECT_NE(out.str().find("http://127.0.0.1:5003/"), std::string::npos);
  }
}

}  // namespace
}  // namespace norvane::runtime
