#include "core/services/jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "core/base/error.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Waits up to five seconds for the job to reach a state.
JobStatus wait_for(const JobRegistry& jobs, const std::string& id, JobState state) {
  for (int i = 0; i < 500; ++i) {
    auto status = jobs.status(id);
    if (status.state == state) return status;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "job " << id << " never became " << to_string(state) << ", it is "
                << to_string(jobs.status(id).state);
  return jobs.status(id);
}

// Work that stays until cancelled, counting whether the resources it holds are gone.
JobWork until_cancelled(std::shared_ptr<int> held) {
  return [held](JobProgress& progress) -> nlohmann::json {
    while (true) {
      progress.throw_if_cancelled();
      std::this_thread::sleep_for(1ms);
    }
  };
}

TEST(JobRegistry, ShowsProgressItemsAndTheResult) {
  JobRegistry jobs;
  std::promise<void> go_on;
  auto gate = go_on.get_future().share();
  const std::string id = jobs.start("import", [gate](JobProgress& progress) {
    progress.set_total(3);
    progress.begin_item("a.pdf");
    progress.finish_item({"a.pdf", true, "Imported as #7"});
    progress.begin_item("b.pdf");
    gate.wait();
    progress.finish_item({"b.pdf", false, "Unreadable PDF"});
    progress.begin_item("c.pdf");
    progress.finish_item({"c.pdf", true, ""});
    return nlohmann::json{{"imported", 2}};
  });
  EXPECT_EQ(id.size(), 32u);

  for (int i = 0; i < 500 && jobs.status(id).done == 0; ++i)
    std::this_thread::sleep_for(10ms);
  const JobStatus midway = jobs.status(id);
  EXPECT_EQ(midway.kind, "import");
  EXPECT_EQ(midway.state, JobState::running);
  EXPECT_EQ(midway.done, 1u);
  EXPECT_EQ(midway.total, 3u);
  EXPECT_EQ(midway.current, "b.pdf");
  go_on.set_value();

  const JobStatus done = wait_for(jobs, id, JobState::done);
  EXPECT_EQ(done.done, 3u);
  EXPECT_EQ(done.current, "");
  ASSERT_EQ(done.items.size(), 3u);
  EXPECT_FALSE(done.items[1].ok);
  EXPECT_EQ(done.items[1].message, "Unreadable PDF");
  EXPECT_EQ(done.result, nlohmann::json({{"imported", 2}}));
  EXPECT_TRUE(done.error.empty());
}

TEST(JobRegistry, AFailureIsTheJobsResult) {
  JobRegistry jobs;
  const std::string known = jobs.start("export", [](JobProgress&) -> nlohmann::json {
    throw OperationFailed("export failed: disk full");
  });
  const std::string unexpected = jobs.start(
      "export", [](JobProgress&) -> nlohmann::json { throw std::runtime_error("broken zip"); });
  const JobStatus failed = wait_for(jobs, known, JobState::failed);
  EXPECT_EQ(failed.error, "export failed: disk full");
  EXPECT_TRUE(failed.result.is_null());
  EXPECT_EQ(wait_for(jobs, unexpected, JobState::failed).error, "broken zip");
}

TEST(JobRegistry, CancelStopsRunningWorkAndDropsQueuedWorkWithWhatItHeld) {
  JobRegistry jobs(JobRegistry::Options{.workers = 1});
  auto running_held = std::make_shared<int>(1);
  auto queued_held = std::make_shared<int>(2);
  const std::string running = jobs.start("ocr", until_cancelled(running_held));
  wait_for(jobs, running, JobState::running);
  const std::string queued = jobs.start("ocr", until_cancelled(queued_held));
  EXPECT_EQ(jobs.status(queued).state, JobState::queued);

  const JobStatus dropped = jobs.cancel(queued);
  EXPECT_EQ(dropped.state, JobState::cancelled);
  EXPECT_EQ(queued_held.use_count(), 1) << "the queued work is released at once";

  EXPECT_TRUE(jobs.cancel(running).cancel_requested);
  wait_for(jobs, running, JobState::cancelled);
  EXPECT_EQ(running_held.use_count(), 1) << "the work is released when it ends";

  // A finished job stays as it ended.
  const std::string finished = jobs.start("ocr", [](JobProgress&) { return nlohmann::json(1); });
  wait_for(jobs, finished, JobState::done);
  EXPECT_EQ(jobs.cancel(finished).state, JobState::done);
}

TEST(JobRegistry, WorkThatFailsBecauseItWasCancelledIsCancelled) {
  JobRegistry jobs;
  const std::string id = jobs.start("download", [](JobProgress& progress) -> nlohmann::json {
    while (!progress.cancelled())
      std::this_thread::sleep_for(1ms);
    throw OperationFailed("Download cancelled.");
  });
  wait_for(jobs, id, JobState::running);
  jobs.cancel(id);
  EXPECT_EQ(wait_for(jobs, id, JobState::cancelled).error, "");
}

TEST(JobRegistry, UnknownIdsAreNotFoundAndIdsDiffer) {
  JobRegistry jobs;
  EXPECT_THROW(jobs.status("0123456789abcdef0123456789abcdef"), NotFound);
  EXPECT_THROW(jobs.cancel("nope"), NotFound);
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i)
    ids.insert(jobs.start("x", [](JobProgress&) { return nlohmann::json(); }));
  EXPECT_EQ(ids.size(), 20u);
}

TEST(JobRegistry, FinishedJobsAreKeptUpToABound) {
  JobRegistry jobs(JobRegistry::Options{.workers = 1, .max_finished = 2});
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(jobs.start("x", [i](JobProgress&) { return nlohmann::json(i); }));
    wait_for(jobs, ids.back(), JobState::done);
    std::this_thread::sleep_for(2ms);
  }
  jobs.start("x", [](JobProgress&) { return nlohmann::json(); });  // starting tidies up
  EXPECT_THROW(jobs.status(ids[0]), NotFound) << "the oldest finished job is forgotten";
  EXPECT_EQ(jobs.status(ids[2]).result, 2);

  JobRegistry brief(JobRegistry::Options{.keep_finished = 0s});
  const std::string gone = brief.start("x", [](JobProgress&) { return nlohmann::json(); });
  wait_for(brief, gone, JobState::done);
  std::this_thread::sleep_for(5ms);
  brief.start("x", [](JobProgress&) { return nlohmann::json(); });
  EXPECT_THROW(brief.status(gone), NotFound);
}

TEST(JobRegistry, TooManyWaitingIsBusyAndShutdownStopsEverything) {
  auto held = std::make_shared<int>(0);
  auto jobs = std::make_unique<JobRegistry>(JobRegistry::Options{.workers = 1, .max_waiting = 1});
  const std::string running = jobs->start("ocr", until_cancelled(held));
  wait_for(*jobs, running, JobState::running);
  jobs->start("ocr", until_cancelled(held));
  try {
    jobs->start("ocr", until_cancelled(held));
    ADD_FAILURE() << "a third job was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::busy);
  }
  jobs.reset();  // cancels the running work and waits for it
  EXPECT_EQ(held.use_count(), 1);
}

// Quitting: running work gets its chance to end by itself, no new job starts meanwhile, and
// what outlasts the wait is cancelled.
TEST(JobRegistry, FinishingLetsRunningWorkEndAndThenCancelsTheRest) {
  JobRegistry jobs(JobRegistry::Options{.workers = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string short_job = jobs.start("import", [released](JobProgress&) -> nlohmann::json {
    released.wait();
    return {{"stored", 2}};
  });
  wait_for(jobs, short_job, JobState::running);
  auto finishing = std::async(std::launch::async, [&] { return jobs.finish_within(5s); });
  std::this_thread::sleep_for(50ms);
  EXPECT_THROW(jobs.start("import", until_cancelled(nullptr)), Error);
  release.set_value();
  EXPECT_TRUE(finishing.get());
  EXPECT_EQ(jobs.status(short_job).state, JobState::done);

  JobRegistry stubborn(JobRegistry::Options{.workers = 1});
  const std::string endless = stubborn.start("ocr", until_cancelled(nullptr));
  wait_for(stubborn, endless, JobState::running);
  EXPECT_FALSE(stubborn.finish_within(100ms));
  stubborn.shutdown();
  EXPECT_EQ(stubborn.status(endless).state, JobState::cancelled);
}

}  // namespace
}  // namespace norvane
