#include "platform/browser.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::ScopedEnv;
using norvane::testing::TempDir;
using norvane::testing::write_file;

// The server blocks SIGINT and SIGTERM in every thread for its signal thread; the browser it
// opens must not inherit that, or it could not be stopped.
TEST(OpenWithDefaultApp, TheOpenedProgramStartsWithNoSignalBlocked) {
  TempDir dir;
  const fs::path opener = dir / "xdg-open";
  // PATH holds only this folder while the test runs: the script names its tool in full. The
  // shell hands over to grep, so /proc/self is the opened program itself.
  const std::string out = (dir / "mask").string();
  write_file(opener, "#!/bin/sh\nexec /bin/grep SigBlk /proc/self/status > '" + out + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnv path("PATH", dir.path().string());

  sigset_t blocked, previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGINT);
  ::sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const bool opened = open_with_default_app("http://127.0.0.1:5000");
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(opened);

  for (int i = 0; i < 500 && (!fs::exists(dir / "mask") || fs::file_size(dir / "mask") == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(dir / "mask"), "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace norvane::platform
