// Starts the norvane binary as a user would and talks to it over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>

#include "tests/process/norvane_process.h"
#include "tests/support/temp_dir.h"

namespace {

using norvane::testing::Process;
using norvane::testing::TempDir;

const std::string kRule(50, '=');

TEST(Process, PrintsTheBannerServesAndShutsDownCleanly) {
  TempDir dir;
  Process norvane(dir.path());
  const std::string out = norvane.read_until("  Modules: ");
  ASSERT_NE(out.find(kRule + "\n  NORVANE v"), std::string::npos) << out;
  EXPECT_NE(out.find("  Open (works once): http://127.0.0.1:" + std::to_string(norvane.port()) +
                     "/login?token="),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(norvane.token()), std::string::npos) << "the token itself is never shown";
  EXPECT_NE(out.find("  Data: " + dir.path().string()), std::string::npos) << out;
  ASSERT_GT(norvane.port(), 0) << out;

  auto client = norvane.client();
  auto anonymous = httplib::Client("127.0.0.1", norvane.port()).Get("/api/settings/backups");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401) << "another account of the computer reads nothing";
  auto instance = client.Get("/api/instance");
  ASSERT_TRUE(instance);
  EXPECT_NE(instance->body.find("\"pid\":" + std::to_string(norvane.pid())), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "uploads"));
  EXPECT_TRUE(std::filesystem::exists(dir / "norvane.db"));

  client.Post("/shutdown", "", "text/plain");
  EXPECT_EQ(norvane.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.lock"));
}

TEST(Process, ASecondLaunchOnTheSameDataOpensTheRunningOneInsteadOfStarting) {
  TempDir dir;
  Process first(dir.path());
  first.read_until("  Modules: ");
  ASSERT_GT(first.port(), 0) << first.output();
  EXPECT_EQ(norvane::testing::read_file(dir / "instance.lock"),
            "{\"pid\":" + std::to_string(first.pid()) +
                ",\"port\":" + std::to_string(first.port()) + "}");

  // Without a terminal to ask on, the second launch points at the first and ends.
  Process second(dir.path());
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_NE(second.output().find("NORVANE is already running: http://127.0.0.1:" +
                                 std::to_string(first.port()) + "/"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find(kRule), std::string::npos) << "it must not serve";
  // It opens the running one signed in, through a fresh one-time address.
  std::smatch login;
  ASSERT_TRUE(std::regex_search(second.output(), login, std::regex(R"(/login\?token=[0-9a-f]+)")))
      << second.output();
  httplib::Client browser("127.0.0.1", first.port());
  auto opened = browser.Get(login.str());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 303);
  EXPECT_NE(opened->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
  auto again = browser.Get(login.str());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);

  auto client = first.client();
  ASSERT_TRUE(client.Get("/api/instance"));
  client.Post("/shutdown", "", "text/plain");
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(Process, TwoLaunchesAtTheSameMomentNeverBothServe) {
  TempDir dir;
  Process a(dir.path());
  Process b(dir.path());
  // One of them finds the data taken and ends by itself; the other serves.
  Process* serving = nullptr;
  for (int i = 0; i < 60 && !serving; ++i) {
    if (a.wait_exit(1) == 0)
      serving = &b;
    else if (b.wait_exit(1) == 0)
      serving = &a;
  }
  ASSERT_TRUE(serving) << a.output() << b.output();
  serving->read_until("  Modules: ");
  ASSERT_GT(serving->port(), 0) << serving->output();
  auto client = serving->client();
  client.Post("/shutdown", "", "text/plain");
  EXPECT_EQ(serving->wait_exit(), 0);
}

TEST(Process, CtrlCSaysGoodbyeAndExitsNormally) {
  TempDir dir;
  Process norvane(dir.path());
  norvane.read_until("  Modules: ");
  ASSERT_GT(norvane.port(), 0) << norvane.output();
  ::kill(norvane.pid(), SIGINT);
  EXPECT_EQ(norvane.wait_exit(), 0);
  EXPECT_NE(norvane.output().find("\n  NORVANE stopped."), std::string::npos) << norvane.output();
}

TEST(Process, ADatabaseThatIsNotOneStopsTheStartAndIsKept) {
  TempDir dir;
  const std::string notes = "my notes, saved under the wrong name\n";
  norvane::testing::write_file(dir / "norvane.db", notes);
  Process norvane(dir.path());
  EXPECT_EQ(norvane.wait_exit(), 1) << norvane.output();
  EXPECT_NE(norvane.output().find("is encrypted but no key was found"), std::string::npos)
      << norvane.output();
  EXPECT_EQ(norvane::testing::read_file(dir / "norvane.db"), notes);
}

}  // namespace
