#include "modules/kefra/services/ids/fs_retry.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

using std::chrono::milliseconds;

// An action that fails with `errors` in turn and then succeeds; records the waits asked for.
struct Flaky {
  std::vector<std::errc> errors;
  int calls = 0;
  std::vector<milliseconds> waits;

  std::error_code run(int attempts = 5) {
    return retry_os(
        [this]() -> std::error_code {
          const int i = calls++;
          if (i < static_cast<int>(errors.size())) return std::make_error_code(errors[i]);
          return {};
        },
        attempts, milliseconds(100), [this](milliseconds d) { waits.push_back(d); });
  }
};

TEST(FsRetry, ATransientHoldIsWaitedOutWithDoublingDelays) {
  Flaky flaky{{std::errc::permission_denied, std::errc::device_or_resource_busy}, 0, {}};
  EXPECT_FALSE(flaky.run());
  EXPECT_EQ(flaky.calls, 3);
  EXPECT_EQ(flaky.waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200)}));
}

TEST(FsRetry, ExistingAndMissingFilesSurfaceAtOnce) {
  for (auto error :
       {std::errc::file_exists, std::errc::no_such_file_or_directory, std::errc::io_error}) {
    Flaky flaky{{error}, 0, {}};
    EXPECT_EQ(flaky.run(), std::make_error_code(error));
    EXPECT_EQ(flaky.calls, 1);
    EXPECT_TRUE(flaky.waits.empty());
  }
}

TEST(FsRetry, GivesUpAfterTheLastAttemptWithTheLastError) {
  Flaky flaky{std::vector<std::errc>(10, std::errc::permission_denied), 0, {}};
  EXPECT_EQ(flaky.run(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(flaky.calls, 5);
  EXPECT_EQ(flaky.waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200),
                                                    milliseconds(400), milliseconds(800)}));
  Flaky once{{std::errc::permission_denied}, 0, {}};
  EXPECT_TRUE(once.run(0));  // at least one call, never a wait after the last
  EXPECT_EQ(once.calls, 1);
  EXPECT_TRUE(once.waits.empty());
}

}  // namespace
}  // namespace norvane::kefra
